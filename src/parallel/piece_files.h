// SPDX-License-Identifier: MIT
// Files made of pieces that threads make apart, each in memory, and that go out in order: the
// side files of a run, made from its report once the scan is over. Memory: at most four
// pieces per thread of each file are made or waiting to be written at once, each in a buffer
// of its own, freed once written.
#pragma once

#include <cstddef>
#include <span>

#include "common/plain_file_writer.h"
#include "platform/platform.h"

namespace kaldrex {

struct PieceFile {
    int fd = kNoFile;
    std::size_t pieces = 0;
    const void* owner = nullptr;
    // Puts piece `index` into `writer`, a writer in memory. Called on any thread, for several
    // pieces at once: it may only read what `owner` leads to.
    void (*makePiece)(const void* owner, std::size_t index, PlainFileWriter& writer) = nullptr;
    bool writeFailed = false;  // set when a piece found no memory or a write failed
};

// Makes every piece of every file, on the calling thread and up to `threads` - 1 others, and
// writes each file's pieces to its `fd` in their order. The bytes written are those one
// thread would write, whatever the thread count; a failure marks its file and skips the rest
// of it.
void writePieceFiles(std::span<PieceFile> files, unsigned threads);

}  // namespace kaldrex
