// Input side of the text-stream rules: reads a file in blocks and cuts it into line pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kaldrex {

// A piece ends after a line feed, after its 255th character, or at the end of the file.
inline constexpr std::size_t kPieceLimit = 255;
inline constexpr std::size_t kDefaultBlockSize = std::size_t{64} * 1024;

// One open input file. The buffer holds, from `start`: clean text not yet cut into pieces
// up to `cleanEnd`, then at most one held-back byte up to `rawEnd` (a CR whose partner may
// come with the next read, or a Ctrl-Z that may be the last byte of the file).
struct SourceReader {
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::size_t blockSize = 0;  // most bytes asked of one read
    std::size_t start = 0;
    std::size_t cleanEnd = 0;
    std::size_t rawEnd = 0;
    std::size_t nextNul = 0;  // first NUL at or after `start`, or cleanEnd when there is none
    bool atEnd = false;
    bool readFailed = false;
};

// Prepares `reader` for the open descriptor `fd`. A regular file smaller than `blockSize`
// gets a buffer sized to it, so a deep include chain of small files stays small.
void startReader(SourceReader& reader, int fd, std::size_t blockSize);

// Prepares `reader` to cut `text` as the whole content of a file, read already (benchmarks).
void startReaderOnText(SourceReader& reader, std::string_view text);

// Cuts the next piece and gives its text: the piece up to its first NUL, if it holds one.
// The text is a view into the buffer, valid until the next call. False at the end of the
// file or after a failed read (then `readFailed` is set).
bool nextPiece(SourceReader& reader, std::string_view& text);

// The first bytes that make a piece worth a look; a byte may be given twice. A piece that
// begins with any other byte can be passed over without being cut.
using FirstBytes = std::array<char, 3>;

// Passes over the pieces at the front of the buffer whose first byte is not in `wanted` and
// gives how many they were. Stops before the first piece that begins with a wanted byte or is
// not wholly in the buffer yet; nextPiece gives that one. Hot: guarded by BM_SkipPieces.
std::uint32_t skipPieces(SourceReader& reader, const FirstBytes& wanted);

struct PieceSkip {
    std::size_t bytes = 0;
    std::uint32_t pieces = 0;
};

// The same over clean text that begins at a piece start: the pieces passed over and their
// bytes. It looks at whole chunks of kChunkSize bytes only and leaves the rest to nextPiece.
PieceSkip skipPiecesIn(std::string_view text, const FirstBytes& wanted);

// Which bytes of a chunk are line feeds and which are wanted first bytes: bit i of a mask
// stands for byte i. chunkMasks is the fastest way this build has (SSE2 on x86-64),
// chunkMasksPortable the plain one for any machine; they give the same masks.
inline constexpr std::size_t kChunkSize = 64;
struct ChunkMasks {
    std::uint64_t lineFeeds = 0;
    std::uint64_t wanted = 0;
};
ChunkMasks chunkMasks(const char* chunk, const FirstBytes& wanted);
ChunkMasks chunkMasksPortable(const char* chunk, const FirstBytes& wanted);

}  // namespace kaldrex
