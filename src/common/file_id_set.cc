// SPDX-License-Identifier: MIT
// The file identity set: linear probing, and removal by moving later entries of a probe run
// back, so that no tombstone slows a long chain that opens and closes many files.
#include "common/file_id_set.h"

#include <cstdint>

#include "common/nothrow_memory.h"

namespace kaldrex {
namespace {

constexpr std::size_t kFirstSlots = 16;

// Inode numbers are often close together; the multiply spreads them over the slots.
std::size_t hashOf(const FileId& id) {
    std::uint64_t hash = (id.inode ^ (id.device * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u;
    hash ^= hash >> 31;
    return static_cast<std::size_t>(hash);
}

// The slot that holds `id`, or the free slot where it would go.
std::size_t slotOf(const FileIdSet& set, const FileId& id) {
    const std::size_t mask = set.slotCount - 1;
    std::size_t slot = hashOf(id) & mask;
    while (set.slots[slot].used && !(set.slots[slot].id == id)) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

}  // namespace

bool reserveFileId(FileIdSet& set) {
    if (set.slotCount > 2 * (set.count + 1)) {
        return true;
    }
    const std::size_t grown = set.slotCount == 0 ? kFirstSlots : set.slotCount * 2;
    std::unique_ptr<FileIdSlot[]> slots = newNothrowArray<FileIdSlot>(grown);
    if (!slots) {
        return false;
    }
    FileIdSet bigger{std::move(slots), grown, set.count};
    for (std::size_t slot = 0; slot < set.slotCount; ++slot) {
        if (set.slots[slot].used) {
            bigger.slots[slotOf(bigger, set.slots[slot].id)] = set.slots[slot];
        }
    }
    set = std::move(bigger);
    return true;
}

bool containsFileId(const FileIdSet& set, const FileId& id) {
    return set.count != 0 && set.slots[slotOf(set, id)].used;
}

void insertFileId(FileIdSet& set, const FileId& id) {
    set.slots[slotOf(set, id)] = FileIdSlot{id, true};
    ++set.count;
}

void eraseFileId(FileIdSet& set, const FileId& id) {
    const std::size_t mask = set.slotCount - 1;
    std::size_t hole = slotOf(set, id);
    set.slots[hole].used = false;
    --set.count;
    // An entry further along the run moves into the hole unless its home slot lies
    // cyclically after the hole and at or before where the entry sits.
    for (std::size_t slot = (hole + 1) & mask; set.slots[slot].used; slot = (slot + 1) & mask) {
        const std::size_t home = hashOf(set.slots[slot].id) & mask;
        const bool staysBehindHole = ((slot - home) & mask) < ((slot - hole) & mask);
        if (!staysBehindHole) {
            set.slots[hole] = set.slots[slot];
            set.slots[slot].used = false;
            hole = slot;
        }
    }
}

}  // namespace kaldrex
