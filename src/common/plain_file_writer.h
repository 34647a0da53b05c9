// SPDX-License-Identifier: MIT
// A file of plain bytes written through a buffer of its own, with no CR LF and a sticky
// failure: the way the side files of a run (dependency file, page, document) go out.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace kaldrex {

inline constexpr std::size_t kPlainFileBufferSize = std::size_t{64} * 1024;

struct PlainFileWriter {
    int fd = kNoFile;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    bool writeFailed = false;
};

// Takes the buffer; false when there is no memory for it.
bool startPlainFile(PlainFileWriter& writer);
void flushPlainFile(PlainFileWriter& writer);

inline void putByte(PlainFileWriter& writer, char c) {
    if (writer.used == kPlainFileBufferSize) {
        flushPlainFile(writer);
    }
    writer.buffer[writer.used++] = c;
}

void putText(PlainFileWriter& writer, std::string_view text);

}  // namespace kaldrex
