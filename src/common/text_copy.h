// SPDX-License-Identifier: MIT
// Heap copies of text that a run keeps, made without throwing when memory is short.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace kaldrex {

// A NUL-terminated copy of `text`, or null when there is no memory for it.
inline std::unique_ptr<char[]> copyOfText(std::string_view text) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[text.size() + 1]);
    if (copy) {
        std::memcpy(copy.get(), text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

}  // namespace kaldrex
