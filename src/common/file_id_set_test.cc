// SPDX-License-Identifier: MIT
// The file identity set against a plain reference set: pushes and pops in chain order, removal
// from the middle of long probe runs, and growth.
#include "common/file_id_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace kaldrex {
namespace {

using Reference = std::set<std::pair<std::uint64_t, std::uint64_t>>;

void expectSame(const FileIdSet& set, const Reference& reference, std::uint64_t device,
                std::uint64_t inodes) {
    ASSERT_EQ(set.count, reference.size());
    for (std::uint64_t inode = 0; inode < inodes; ++inode) {
        ASSERT_EQ(containsFileId(set, FileId{device, inode}), reference.count({device, inode}) == 1)
            << "inode " << inode;
    }
}

TEST(FileIdSet, AnEmptySetHoldsNothing) {
    const FileIdSet set;
    EXPECT_FALSE(containsFileId(set, FileId{}));
    EXPECT_FALSE(containsFileId(set, FileId{1, 2}));
}

// A chain goes deep, comes back part way and goes deep again, as includes do.
TEST(FileIdSet, FollowsAChainThatGrowsAndShrinksInStackOrder) {
    FileIdSet set;
    Reference reference;
    std::vector<FileId> chain;
    for (const int target : {5000, 1200, 3000, 0, 17, 2}) {
        while (chain.size() < static_cast<std::size_t>(target)) {
            const FileId id{7, 1000 + chain.size() * 3};
            ASSERT_TRUE(reserveFileId(set));
            insertFileId(set, id);
            reference.insert({id.device, id.inode});
            chain.push_back(id);
        }
        while (chain.size() > static_cast<std::size_t>(target)) {
            eraseFileId(set, chain.back());
            reference.erase({chain.back().device, chain.back().inode});
            chain.pop_back();
        }
        expectSame(set, reference, 7, 1000 + 3 * 5000 + 1);
    }
}

// Random removals leave holes inside probe runs; every identity still held must be found and
// every one removed must not. Devices differ only in bits the hash must still mix in.
TEST(FileIdSet, FindsEveryHeldIdentityAfterRemovalsInAnyOrder) {
    std::mt19937_64 random(20261225);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    for (const std::uint64_t device :
         {std::uint64_t{0}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        FileIdSet set;
        Reference reference;
        constexpr std::uint64_t kInodes = 600;
        for (int step = 0; step < 20000; ++step) {
            const FileId id{device, random() % kInodes};
            if (reference.count({id.device, id.inode}) == 1) {
                eraseFileId(set, id);
                reference.erase({id.device, id.inode});
            } else {
                ASSERT_TRUE(reserveFileId(set));
                insertFileId(set, id);
                reference.insert({id.device, id.inode});
            }
        }
        expectSame(set, reference, device, kInodes);
        EXPECT_FALSE(containsFileId(set, FileId{device + 1, 0}));
    }
}

}  // namespace
}  // namespace kaldrex
