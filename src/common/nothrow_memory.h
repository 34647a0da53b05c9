// SPDX-License-Identifier: MIT
// Heap memory for what grows with the input, asked for without throwing: null when there is
// none, so that the caller can report it like the open that needed it.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace kaldrex {

// A `T` made from `arguments` (in braces, so a plain struct takes its fields in order), or
// null when there is no memory for it. Without arguments it is default-initialized as by
// `new T`: a big buffer in it is not cleared first.
template <typename T, typename... Arguments>
std::unique_ptr<T> newNothrow(Arguments&&... arguments) {
    if constexpr (sizeof...(Arguments) == 0) {
        return std::unique_ptr<T>(new (std::nothrow) T);
    } else {
        return std::unique_ptr<T>(new (std::nothrow) T{std::forward<Arguments>(arguments)...});
    }
}

// `count` value-initialized `T`s (numbers 0), or null when there is no memory for them.
template <typename T>
std::unique_ptr<T[]> newNothrowArray(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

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
