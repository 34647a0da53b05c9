// SPDX-License-Identifier: MIT
// The write limit: the read limit, and every byte written to standard output with each line
// feed stored as CR LF, through a 1 MiB buffer. The floor for a tool that copies all it reads.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_blocks.h"

namespace {

using kaldrex::bench::kBlockSize;

// Aligned like the tool's output buffer: its writes start at a 64-byte boundary.
struct Output {
    kaldrex::AlignedBytes storage = kaldrex::allocateAlignedBytes(kBlockSize);
    char* buffer = storage.bytes;
    std::size_t used = 0;

    void flush() {
        kaldrex::writeAll(kaldrex::kStandardOutput, buffer, used);
        used = 0;
    }
    // `text` is at most half a buffer long, so one flush always makes room.
    void put(const char* text, std::size_t size) {
        if (used + size > kBlockSize) {
            flush();
        }
        std::memcpy(buffer + used, text, size);
        used += size;
    }
};

// Copies a block to the output, each line with CR LF, and gives the number of line feeds.
unsigned long long copyExpanded(Output& output, const char* next, const char* end) {
    unsigned long long lineFeeds = 0;
    while (next < end) {
        const auto* lf =
            static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
        const char* const runEnd = lf ? lf : end;
        for (const char* chunk = next; chunk < runEnd; chunk += kBlockSize / 2) {
            output.put(chunk, std::min<std::size_t>(static_cast<std::size_t>(runEnd - chunk),
                                                    kBlockSize / 2));
        }
        next = runEnd;
        if (lf) {
            output.put("\r\n", 2);
            ++lineFeeds;
            ++next;
        }
    }
    return lineFeeds;
}

}  // namespace

int main(int argc, char** argv) {
    Output output;
    if (output.buffer == nullptr) {
        std::perror(argv[0]);
        return 1;
    }
    unsigned long long lineFeeds = 0;
    const bool allRead = kaldrex::bench::forEachBlock(
        argc, argv,
        [&](const char* next, const char* end) { lineFeeds += copyExpanded(output, next, end); });
    if (!allRead) {
        return 1;
    }
    output.flush();
    std::fprintf(stderr, "%llu\n", lineFeeds);
    return 0;
}
