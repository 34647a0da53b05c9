// SPDX-License-Identifier: MIT
// Buffered plain-byte writing for the side files.
#include "common/plain_file_writer.h"

#include <algorithm>
#include <cstring>

#include "common/nothrow_memory.h"

namespace kaldrex {
namespace {

// Doubles the buffer of a writer in memory, keeping its bytes; a failure is a write failure,
// and what is put after it is dropped.
void growPiece(PlainFileWriter& writer) {
    if (writer.writeFailed) {
        writer.used = 0;
        return;
    }
    const std::size_t capacity = writer.capacity * 2;
    std::unique_ptr<char[]> grown = allocateBytes(capacity);
    if (!grown) {
        writer.writeFailed = true;
        writer.used = 0;
        return;
    }
    std::memcpy(grown.get(), writer.buffer.get(), writer.used);
    writer.buffer = std::move(grown);
    writer.capacity = capacity;
}

}  // namespace

bool startPlainFile(PlainFileWriter& writer) {
    writer.buffer = allocateBytes(kPlainFileBufferSize);
    writer.used = 0;
    writer.capacity = writer.buffer != nullptr ? kPlainFileBufferSize : 0;
    writer.inMemory = false;
    return writer.buffer != nullptr;
}

bool startPlainPiece(PlainFileWriter& writer) {
    const bool started = startPlainFile(writer);
    writer.inMemory = true;
    return started;
}

void flushPlainFile(PlainFileWriter& writer) {
    if (writer.inMemory) {
        growPiece(writer);
        return;
    }
    if (!writer.writeFailed && writer.used > 0) {
        writer.writeFailed = !writeAll(writer.fd, writer.buffer.get(), writer.used);
    }
    writer.used = 0;
}

void putText(PlainFileWriter& writer, std::string_view text) {
    while (!text.empty()) {
        if (writer.used == writer.capacity) {
            flushPlainFile(writer);
            if (writer.used == writer.capacity) {
                return;
            }
        }
        const std::size_t take = std::min(text.size(), writer.capacity - writer.used);
        std::memcpy(writer.buffer.get() + writer.used, text.data(), take);
        writer.used += take;
        text.remove_prefix(take);
    }
}

}  // namespace kaldrex
