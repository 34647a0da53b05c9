// SPDX-License-Identifier: MIT
// The one output text of a run: a file or standard output, written through a buffer with
// every line feed stored as CR LF.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/nothrow_memory.h"
#include "platform/platform.h"

namespace kaldrex {

struct OutputSink;

// Where a sink's text goes instead of its descriptor, handed down by a room above this one.
// `flush` takes the `used` bytes at the start of the sink's buffer and leaves the sink with
// room to go on in: `region` and `capacity` (at least two bytes), `used` 0.
struct FlushTarget {
    void* owner = nullptr;
    void (*flush)(void* owner, OutputSink& sink) = nullptr;
};

// Where a room above keeps a copy of the text a sink writes to its descriptor, as written.
struct OutputCopy {
    void* owner = nullptr;
    void (*take)(void* owner, std::string_view text) = nullptr;
};

// The output reaches its file in writes of this size: an output-heavy run makes few system
// calls (60 for the bench tree's 60 MB), and a run holds one such buffer.
inline constexpr std::size_t kOutputBufferSize = std::size_t{1} << 20;
// Used when there is no memory for the big buffer: slower, but no output is lost.
inline constexpr std::size_t kSmallOutputBufferSize = 256;

struct OutputSink {
    int fd = kNoFile;
    bool isOpen = false;
    // A console sees each write at once; anything else gets the text when the buffer fills
    // or the run closes its output.
    bool flushEachWrite = false;
    // Sticky, like a stream's error indicator: read once, after the close.
    bool writeFailed = false;
    // When set, flushed text goes to the target, which gives the sink its next `region`.
    FlushTarget target;
    // When set, text flushed to `fd` is handed here too, before it is written.
    OutputCopy copy;
    char* region = nullptr;  // the buffer the target gave, when it gave one
    // Its writes start at a kBlockAlignment boundary, as reads land on one (nothrow_memory.h).
    AlignedBytes buffer;  // no bytes when the small buffer serves instead
    char smallBuffer[kSmallOutputBufferSize] = {};
    std::size_t capacity = 0;
    std::size_t used = 0;
};

// Makes `sink` write to the open descriptor `fd`, which it then owns.
void attachSink(OutputSink& sink, int fd);

// Adds `text` to the output. Hot: guarded by BM_WriteLinesToSink and BM_WriteSpanToSink.
void writeToSink(OutputSink& sink, std::string_view text);
// Adds `piece`, which holds no line feed unless as its last byte, without looking for line
// feeds in it. Hot: guarded by BM_ScanSourceFile.
void writePieceToSink(OutputSink& sink, std::string_view piece);
// Adds text whose line feeds are stored as CR LF already, with each flush where writeToSink
// would have flushed for the text before that expansion: before the character (a CR LF pair
// being one) that finds less than two bytes of room. False when such a flush fails; then
// `failedAt` is the offset in `expanded` of the character it came before.
bool writeExpandedToSink(OutputSink& sink, std::string_view expanded, std::size_t& failedAt);
void flushSink(OutputSink& sink);
// Flushes and closes; a failure to do either sets `writeFailed`.
void closeSink(OutputSink& sink);

}  // namespace kaldrex
