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

// Where a block read lands and a block write starts: a multiple of this, a cache line. On a
// 15-core AMD EPYC server (Debian 12) a 1 MiB read(2) from the page cache into an address at
// 16 past a multiple of 64 took 5 % longer than into one at a multiple of 64 (256 MiB, best
// of 5, one pinned core; an earlier measurement there gave 1.8 times); where the source of
// the copy lies in the file made no difference. Whole runs of the tool moved by less than
// 2 %, within the noise of that shared machine.
inline constexpr std::size_t kBlockAlignment = 64;

// `size` bytes left unset, from a `kBlockAlignment` boundary; `bytes` is null when there is
// no memory for them. The storage is asked for as plain bytes, a little more than `size`,
// so it fails, and is accounted, like every other allocation of the tool.
struct AlignedBytes {
    std::unique_ptr<char[]> storage;
    char* bytes = nullptr;
};

inline AlignedBytes allocateAlignedBytes(std::size_t size) {
    AlignedBytes block;
    std::size_t room = size + kBlockAlignment - 1;
    block.storage = allocateBytes(room);
    void* start = block.storage.get();
    if (start != nullptr && std::align(kBlockAlignment, size, start, room) != nullptr) {
        block.bytes = static_cast<char*>(start);
    }
    return block;
}

// `size` rounded up to a multiple of kBlockAlignment.
inline constexpr std::size_t alignedSize(std::size_t size) {
    return (size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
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
