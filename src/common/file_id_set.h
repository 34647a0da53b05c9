// SPDX-License-Identifier: MIT
// A set of file identities: the files an include chain has open, asked in constant time.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/platform.h"

namespace kaldrex {

// Open addressing with linear probing over a power-of-two number of slots, always more than
// twice the identities held. The memory grows with the depth of the chain and is asked for
// without throwing.
struct FileIdSlot {
    FileId id;
    bool used = false;
};

struct FileIdSet {
    std::unique_ptr<FileIdSlot[]> slots;
    std::size_t slotCount = 0;
    std::size_t count = 0;
};

// Makes room for one more identity; false when there is no memory for it. The room made
// stays: only an insert that has room cannot fail.
bool reserveFileId(FileIdSet& set);

bool containsFileId(const FileIdSet& set, const FileId& id);

// Adds `id`, which the set does not hold, into the room reserveFileId made.
void insertFileId(FileIdSet& set, const FileId& id);

// Removes `id`, which the set holds.
void eraseFileId(FileIdSet& set, const FileId& id);

}  // namespace kaldrex
