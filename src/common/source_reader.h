// SPDX-License-Identifier: MIT
// Input side of the text-stream rules: reads a file in blocks and cuts it into line pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/chunk_scan.h"

namespace kaldrex {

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
// gets a buffer sized to it, so a deep include chain of small files stays small. False when
// there is no memory for the buffer.
bool startReader(SourceReader& reader, int fd, std::size_t blockSize);

// Prepares `reader` to cut `text` as the whole content of a file, read already (benchmarks).
void startReaderOnText(SourceReader& reader, std::string_view text);

// Cuts the next piece and gives its text: the piece up to its first NUL, if it holds one.
// The text is a view into the buffer, valid until the next call. False at the end of the
// file or after a failed read (then `readFailed` is set).
bool nextPiece(SourceReader& reader, std::string_view& text);

// Passes over the pieces at the front of the buffer whose first two bytes are not `lead`
// and gives how many they were. Stops before the first piece worth a look, or one not wholly
// in the buffer yet; nextPiece gives that one. Hot: guarded by BM_SkipAndCutPieces.
std::uint32_t skipPieces(SourceReader& reader, const LeadBytes& lead);

}  // namespace kaldrex
