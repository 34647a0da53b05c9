// SPDX-License-Identifier: MIT
// Looking at text 64 bytes at a time: where its line feeds are, and which pieces of it can be
// passed over because they cannot begin any markup. The reader's fast paths are built on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kaldrex {

// A piece ends after a line feed, after its 255th character, or at the end of the file.
inline constexpr std::size_t kPieceLimit = 255;
inline constexpr std::size_t kChunkSize = 64;

// The first two bytes of the pieces worth a look: `first[k]` followed by `second[k]`, for
// any k; a pair may be given twice. A piece too short to show a second byte is worth a look
// when its first byte is one of `first`.
struct LeadBytes {
    std::array<char, 3> first;
    std::array<char, 3> second;
};

// Bit i of a mask stands for byte i of a chunk: a line feed, or one of `lead.first`.
struct ChunkMasks {
    std::uint64_t lineFeeds = 0;
    std::uint64_t leadBytes = 0;
};

// The fastest way this build has (SSE2 on x86-64, which every such processor runs) and the
// plain loop for any machine; they give the same masks.
ChunkMasks chunkMasks(const char* chunk, const LeadBytes& lead);
ChunkMasks chunkMasksPortable(const char* chunk, const LeadBytes& lead);

// The offset of the first line feed among the `limit` bytes at `from`, or `limit` when there
// is none. Looks at whole chunks: the caller makes sure `limit` rounded up to kChunkSize bytes
// can be read.
std::size_t lineFeedOffset(const char* from, std::size_t limit);

struct PieceSkip {
    std::size_t bytes = 0;
    std::uint32_t pieces = 0;
};

// Passes over the pieces at the front of `text`, which begins at a piece start and holds no
// CR LF, whose first two bytes are not `lead`: gives how many they were and their length.
// Looks at whole chunks only; the pieces of the last part of the text are left to the reader.
// Hot: guarded by BM_SkipPieces and BM_ScanSourceFile.
PieceSkip skipPiecesIn(std::string_view text, const LeadBytes& lead);

}  // namespace kaldrex
