// SPDX-License-Identifier: MIT
// Heap memory for what grows with the input, asked for without throwing: null when there is
// none, so that the caller can report it like the open that needed it.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace kaldrex {

// `size` bytes left unset, or null when there is no memory for them.
inline std::unique_ptr<char[]> allocateBytes(std::size_t size) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

// A NUL-terminated copy of `text`, or null when there is no memory for it.
inline std::unique_ptr<char[]> copyOfText(std::string_view text) {
    std::unique_ptr<char[]> copy = allocateBytes(text.size() + 1);
    if (!copy) {
        return copy;
    }
    if (!text.empty()) {  // an empty view may have no data to copy from
        std::memcpy(copy.get(), text.data(), text.size());
    }
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace kaldrex
