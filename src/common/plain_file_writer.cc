// SPDX-License-Identifier: MIT
// Buffered plain-byte writing for the side files.
#include "common/plain_file_writer.h"

#include <algorithm>
#include <cstring>

#include "common/nothrow_memory.h"

namespace kaldrex {

bool startPlainFile(PlainFileWriter& writer) {
    writer.buffer = allocateBytes(kPlainFileBufferSize);
    writer.used = 0;
    return writer.buffer != nullptr;
}

void flushPlainFile(PlainFileWriter& writer) {
    if (!writer.writeFailed && writer.used > 0) {
        writer.writeFailed = !writeAll(writer.fd, writer.buffer.get(), writer.used);
    }
    writer.used = 0;
}

void putText(PlainFileWriter& writer, std::string_view text) {
    while (!text.empty()) {
        if (writer.used == kPlainFileBufferSize) {
            flushPlainFile(writer);
        }
        const std::size_t take = std::min(text.size(), kPlainFileBufferSize - writer.used);
        std::memcpy(writer.buffer.get() + writer.used, text.data(), take);
        writer.used += take;
        text.remove_prefix(take);
    }
}

}  // namespace kaldrex
