// SPDX-License-Identifier: MIT
// A file of plain bytes written through a buffer of its own, with no CR LF and a sticky
// failure: the way the side files of a run (dependency file, page, document) go out. The
// same writer can instead keep a piece of such a file in memory, growing its buffer, for a
// piece that is made apart from the others and written at its turn.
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
    std::size_t capacity = 0;
    bool inMemory = false;  // a full buffer grows instead of going to `fd`
    bool writeFailed = false;
};

// Takes the buffer; false when there is no memory for it.
bool startPlainFile(PlainFileWriter& writer);
// Takes a buffer that keeps what is put in memory; false when there is no memory for it.
bool startPlainPiece(PlainFileWriter& writer);
// Writes the buffer to the file, or, in memory, makes room for more.
void flushPlainFile(PlainFileWriter& writer);

inline void putByte(PlainFileWriter& writer, char c) {
    if (writer.used == writer.capacity) {
        flushPlainFile(writer);
        if (writer.used == writer.capacity) {
            return;
        }
    }
    writer.buffer[writer.used++] = c;
}

void putText(PlainFileWriter& writer, std::string_view text);

}  // namespace kaldrex
