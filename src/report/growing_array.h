// SPDX-License-Identifier: MIT
// An array of plain values that grows by doubling without throwing: when memory runs out it
// keeps what it has and says so once, through `full`.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

namespace kaldrex {

template <typename T>
struct GrowingArray {
    static_assert(std::is_trivially_copyable_v<T>);
    std::unique_ptr<T[]> items;
    std::size_t count = 0;
    std::size_t capacity = 0;
    bool full = false;  // an append found no memory; later ones are dropped
};

// Room for `more` further items; false, with `full` set, when there is no memory for them.
template <typename T>
bool reserveMore(GrowingArray<T>& array, std::size_t more) {
    if (array.full) {
        return false;
    }
    if (array.count + more <= array.capacity) {
        return true;
    }
    std::size_t capacity = array.capacity == 0 ? 256 : array.capacity;
    while (capacity < array.count + more) {
        capacity *= 2;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned at once; a failure is no throw.
    std::unique_ptr<T[]> grown(new (std::nothrow) T[capacity]);
    if (!grown) {
        array.full = true;
        return false;
    }
    if (array.count > 0) {
        std::memcpy(grown.get(), array.items.get(), array.count * sizeof(T));
    }
    array.items = std::move(grown);
    array.capacity = capacity;
    return true;
}

template <typename T>
void append(GrowingArray<T>& array, const T& item) {
    if (reserveMore(array, 1)) {
        array.items[array.count++] = item;
    }
}

// Bytes are appended a run at a time.
inline void appendBytes(GrowingArray<char>& array, std::string_view bytes) {
    if (!bytes.empty() && reserveMore(array, bytes.size())) {
        std::memcpy(array.items.get() + array.count, bytes.data(), bytes.size());
        array.count += bytes.size();
    }
}

inline std::string_view bytesOf(const GrowingArray<char>& array, std::size_t at, std::size_t size) {
    return {array.items.get() + at, size};
}

}  // namespace kaldrex
