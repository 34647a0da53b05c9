// SPDX-License-Identifier: MIT
// The list of files a run has read or tried to read: an append-only store of paths and a
// hash set over it.
#include "common/files_read.h"

#include <algorithm>
#include <cstdint>

#include "common/nothrow_memory.h"

namespace kaldrex {
namespace {

constexpr std::size_t kFirstCapacity = 16;

// Makes room for `needed` elements, keeping the first `used`; false when there is no memory.
template <typename Element>
bool reserve(std::unique_ptr<Element[]>& array, std::size_t used, std::size_t& capacity,
             std::size_t needed) {
    if (needed <= capacity) {
        return true;
    }
    const std::size_t grown = std::max({needed, capacity * 2, kFirstCapacity});
    std::unique_ptr<Element[]> bigger = newNothrowArray<Element>(grown);
    if (!bigger) {
        return false;
    }
    std::copy_n(array.get(), used, bigger.get());
    array = std::move(bigger);
    capacity = grown;
    return true;
}

std::size_t hashOf(std::string_view path) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : path) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    }
    return static_cast<std::size_t>(hash);
}

// The slot that holds `path`, or the free slot where it would go.
std::size_t slotOf(const FilesRead& files, std::string_view path) {
    const std::size_t mask = files.slotCount - 1;
    std::size_t slot = hashOf(path) & mask;
    while (files.slots[slot] != 0 && fileReadAt(files, files.slots[slot] - 1) != path) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

// Doubles the slots while they are less than twice the paths to come; false without memory.
bool reserveSlots(FilesRead& files, std::size_t paths) {
    if (files.slotCount > 2 * paths) {
        return true;
    }
    std::size_t grown = std::max(files.slotCount, kFirstCapacity);
    while (grown <= 2 * paths) {
        grown *= 2;
    }
    std::unique_ptr<std::size_t[]> slots = newNothrowArray<std::size_t>(grown);
    if (!slots) {
        return false;
    }
    files.slots = std::move(slots);
    files.slotCount = grown;
    for (std::size_t index = 0; index < files.count; ++index) {
        files.slots[slotOf(files, fileReadAt(files, index))] = index + 1;
    }
    return true;
}

}  // namespace

void noteOpenedAs(FilesRead& files, const FileId& id) {
    if (!files.wanted || files.incomplete || files.lastNamed >= files.count) {
        return;
    }
    files.opens[files.lastNamed] = FileOpened{true, id};
}

bool idOfFileRead(const FilesRead& files, std::size_t index, FileId& id) {
    if (index >= files.count || !files.opens[index].opened) {
        return false;
    }
    id = files.opens[index].id;
    return true;
}

std::string_view fileReadAt(const FilesRead& files, std::size_t index) {
    const std::size_t begin = index == 0 ? 0 : files.ends[index - 1];
    return {files.bytes.get() + begin, files.ends[index] - begin};
}

void noteFileRead(FilesRead& files, std::string_view path) {
    if (!files.wanted || files.incomplete) {
        return;
    }
    // A chain of files that each include the next many times opens them far more often than
    // there are paths: only a new path costs memory.
    if (files.slotCount != 0) {
        const std::size_t listed = files.slots[slotOf(files, path)];
        if (listed != 0) {
            files.lastNamed = listed - 1;
            return;
        }
    }
    if (!reserveSlots(files, files.count + 1) ||
        !reserve(files.ends, files.count, files.endsCapacity, files.count + 1) ||
        !reserve(files.bytes, files.bytesUsed, files.bytesCapacity,
                 files.bytesUsed + path.size())) {
        files.incomplete = true;
        return;
    }
    // The ids grow with the paths, so that an open always finds room for its id.
    if (!reserve(files.opens, files.count, files.opensCapacity, files.count + 1)) {
        files.incomplete = true;
        return;
    }
    files.opens[files.count] = FileOpened{};
    files.lastNamed = files.count;
    std::copy_n(path.data(), path.size(), files.bytes.get() + files.bytesUsed);
    files.bytesUsed += path.size();
    files.ends[files.count] = files.bytesUsed;
    files.slots[slotOf(files, path)] = files.count + 1;
    ++files.count;
}

}  // namespace kaldrex
