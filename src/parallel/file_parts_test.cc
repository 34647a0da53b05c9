// SPDX-License-Identifier: MIT
// The entries of a big file's parts resolve in file order, whatever order the summaries and
// scans of the parts come in: a part's entry is known once every part before it is summed up
// or scanned, and never earlier.
#include "parallel/file_parts.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "extract/scratch_directory_test.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

// The parts that cutIntoParts makes of a file of `count` chunks of ordinary lines, with the
// pool's mutex held as the engine holds it.
class PartEntries : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(enterScratchDirectory("parts", directory)); }
    void TearDown() override {
        if (cut) {
            closeFile(cut->file.fd);
        }
        leaveScratchDirectory(directory);
    }

    FileParts& partsOf(std::size_t count) {
        const std::string line = "mov ax, bx ; an ordinary line of a big file\n";
        std::string text;
        while (text.size() < count * kChunkBytes - line.size()) {
            text += line;
        }
        writeFile("big.asm", text);
        FileFacts facts;
        const int fd = openForReading("big.asm", facts);
        EXPECT_NE(fd, kNoFile);
        cut = cutIntoParts(fd, facts.id, "big.asm", facts.size);
        if (!cut) {
            closeFile(fd);
            ADD_FAILURE() << "the file was not cut";
            static FileParts none;
            return none;
        }
        EXPECT_EQ(cut->count, count);
        return *cut;
    }

    std::string directory;
    std::unique_ptr<FileParts> cut;
    std::mutex poolMutex;  // held by each test as the engine holds the pool's
};

// A part that holds `pieces` pieces, the first a header: every entry state ends in its group.
ChunkSummary intoGroup(std::uint32_t pieces) {
    ChunkSummary summary;
    summary.exitStates.fill(ScanState::kSemicolonExplicit);
    summary.groupOpenedAt.fill(1);
    summary.pieces = pieces;
    return summary;
}

std::vector<bool> known(const FileParts& parts) KALDREX_REQUIRES(kPoolMutex) {
    std::vector<bool> entries;
    for (std::size_t part = 0; part < parts.count; ++part) {
        entries.push_back(parts.parts[part].entryKnown);
    }
    return entries;
}

TEST_F(PartEntries, EntriesResolveInFileOrderFromSummariesAndScans) {
    const PoolLock held(poolMutex);
    FileParts& parts = partsOf(4);
    // The last two parts are done first: nothing is known behind part 0 yet.
    EXPECT_FALSE(noteSummary(parts, 2, intoGroup(5)));
    EXPECT_FALSE(noteScanEnd(parts, 1, ScanEnd{{ScanState::kSlashStarImplicit, 17, 12}, false}));
    EXPECT_EQ(known(parts), (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(wantsSummary(parts, 0));
    EXPECT_FALSE(wantsSummary(parts, 3));  // the last part: nobody waits for it

    // Part 0 summed up: part 1 from it, part 2 from part 1's scan, part 3 from part 2's
    // summary, whose line count goes on from where part 1's scan ended.
    EXPECT_TRUE(noteSummary(parts, 0, intoGroup(10)));
    EXPECT_EQ(known(parts), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(parts.parts[1].entry, (ScanPoint{ScanState::kSemicolonExplicit, 10, 1}));
    EXPECT_EQ(parts.parts[2].entry, (ScanPoint{ScanState::kSlashStarImplicit, 17, 12}));
    EXPECT_EQ(parts.parts[3].entry, (ScanPoint{ScanState::kSemicolonExplicit, 22, 18}));
    EXPECT_EQ(parts.resolved, 3u);
}

TEST_F(PartEntries, AScanEndGivesTheEntryBehindItWithoutASummary) {
    const PoolLock held(poolMutex);
    FileParts& parts = partsOf(3);
    EXPECT_TRUE(wantsSummary(parts, 0));
    EXPECT_TRUE(noteScanEnd(parts, 0, ScanEnd{{ScanState::kOutside, 4}, false}));
    EXPECT_EQ(known(parts), (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(wantsSummary(parts, 0));
    // A read that fails in part 1 ends the file there; the first failure counts.
    EXPECT_TRUE(noteScanEnd(parts, 1, ScanEnd{{ScanState::kOutside, 9}, true}));
    EXPECT_EQ(parts.readFailedIn, 1u);
    noteScanEnd(parts, 2, ScanEnd{{ScanState::kOutside, 12}, true});
    EXPECT_EQ(parts.readFailedIn, 1u);
}

}  // namespace
}  // namespace kaldrex
