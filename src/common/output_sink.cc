// SPDX-License-Identifier: MIT
// Buffered output with line feed expansion; text reaches the descriptor in large writes.
#include "common/output_sink.h"

#include <algorithm>
#include <cstring>

#include "common/line_feeds.h"
#include "common/nothrow_memory.h"

namespace kaldrex {
namespace {

void allocateBuffer(OutputSink& sink) {
    sink.buffer = allocateAlignedBytes(kOutputBufferSize);
    sink.capacity = sink.buffer.bytes != nullptr ? kOutputBufferSize : kSmallOutputBufferSize;
    sink.used = 0;
    sink.isOpen = true;
}

// cppcheck-suppress constParameter ; the small buffer is written through what this gives
char* bufferOf(OutputSink& sink) {
    if (sink.region != nullptr) {
        return sink.region;
    }
    if (sink.buffer.bytes == nullptr) {
        return sink.smallBuffer;
    }
    return sink.buffer.bytes;
}

}  // namespace

void attachSink(OutputSink& sink, int fd) {
    sink.fd = fd;
    sink.flushEachWrite = isConsole(fd);
    allocateBuffer(sink);
}

void flushSink(OutputSink& sink) {
    if (sink.target.flush != nullptr) {
        sink.target.flush(sink.target.owner, sink);
        return;
    }
    if (sink.used == 0) {
        return;
    }
    if (sink.copy.take != nullptr && !sink.writeFailed) {
        sink.copy.take(sink.copy.owner, std::string_view(bufferOf(sink), sink.used));
    }
    if (!sink.writeFailed && !writeAll(sink.fd, bufferOf(sink), sink.used)) {
        // Once a write is refused, later text is dropped: the run will report the failure.
        sink.writeFailed = true;
    }
    sink.used = 0;
}

void writeToSink(OutputSink& sink, std::string_view text) {
    // Expansion at most doubles the text, so half the free room is always safe to fill.
    while (!text.empty()) {
        std::size_t room = sink.capacity - sink.used;
        if (room < 2) {
            flushSink(sink);
            room = sink.capacity - sink.used;
        }
        const std::size_t take = std::min(text.size(), room / 2);
        sink.used += expandLineFeeds(text.substr(0, take), bufferOf(sink) + sink.used);
        text.remove_prefix(take);
    }
    if (sink.flushEachWrite) {
        flushSink(sink);
    }
}

bool writeExpandedToSink(OutputSink& sink, std::string_view expanded, std::size_t& failedAt) {
    std::size_t done = 0;
    while (done < expanded.size()) {
        if (sink.capacity - sink.used < 2) {
            flushSink(sink);
            if (sink.writeFailed) {
                failedAt = done;
                return false;
            }
        }
        // All but the last byte of the room, and the LF of a pair cut there: every character
        // but the one after them still finds two bytes of room before it.
        const std::size_t room = sink.capacity - sink.used;
        std::size_t take = std::min(expanded.size() - done, room - 1);
        if (done + take < expanded.size() && expanded[done + take] == '\n') {
            ++take;
        }
        std::memcpy(bufferOf(sink) + sink.used, expanded.data() + done, take);
        sink.used += take;
        done += take;
    }
    if (sink.flushEachWrite) {
        flushSink(sink);
        failedAt = 0;
        return !sink.writeFailed;
    }
    return true;
}

void writePieceToSink(OutputSink& sink, std::string_view piece) {
    // Where writeToSink would have to split the piece, it writes it, so that the output
    // leaves in the same writes whichever of the two wrote it.
    if (2 * piece.size() > sink.capacity - sink.used) {
        writeToSink(sink, piece);
        return;
    }
    const bool endsLine = !piece.empty() && piece.back() == '\n';
    const std::size_t text = piece.size() - (endsLine ? 1 : 0);
    char* const out = bufferOf(sink) + sink.used;
    std::memcpy(out, piece.data(), text);
    if (endsLine) {
        out[text] = '\r';
        out[text + 1] = '\n';
    }
    sink.used += piece.size() + (endsLine ? 1 : 0);
    if (sink.flushEachWrite) {
        flushSink(sink);
    }
}

void closeSink(OutputSink& sink) {
    if (!sink.isOpen) {
        return;
    }
    flushSink(sink);
    if (!closeFile(sink.fd)) {
        sink.writeFailed = true;
    }
    sink.isOpen = false;
    sink.buffer = AlignedBytes{};
}

}  // namespace kaldrex
