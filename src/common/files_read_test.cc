// SPDX-License-Identifier: MIT
// The list of files read: each path once, in the order first read, past every growth step.
#include "common/files_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kaldrex {
namespace {

// Fills lists through noteFileRead and mergeFilesRead, then compares their contents, in order,
// with plain string vectors. pathsOf copies each path out of the list, so its result does not
// depend on the list's memory, which a later growth replaces. A list takes paths only while
// `wanted` is set, so the tests that expect paths set it before the first call.
std::vector<std::string> pathsOf(const FilesRead& files) {
    std::vector<std::string> paths;
    for (std::size_t index = 0; index < files.count; ++index) {
        paths.emplace_back(fileReadAt(files, index));
    }
    return paths;
}

TEST(FilesRead, KeepsEachPathOnceInTheOrderFirstNoted) {
    FilesRead files;
    files.wanted = true;
    // "./a.asm" stays apart from "a.asm" because paths are compared byte by byte, without
    // normalising.
    for (const char* path : {"a.asm", "b.asm", "a.asm", "./a.asm", "b.asm", "c", "a.asm"}) {
        noteFileRead(files, path);
    }
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{"a.asm", "b.asm", "./a.asm", "c"}));
    EXPECT_FALSE(files.incomplete);
}

TEST(FilesRead, StaysRightPastManyGrowths) {
    FilesRead files;
    files.wanted = true;
    std::vector<std::string> expected;
    // Rounds two and three note only known paths, which must be found in the regrown slots and add
    // nothing.
    for (int round = 0; round < 3; ++round) {
        for (int file = 0; file < 5000; ++file) {
            const std::string path = "dir/" + std::string(static_cast<std::size_t>(file % 7), 'x') +
                                     std::to_string(file) + ".asm";
            noteFileRead(files, path);
            if (round == 0) {
                expected.push_back(path);
            }
        }
    }
    EXPECT_EQ(pathsOf(files), expected);
}

// The file a path was opened as goes with the path noted last, which a repeat names too, and
// stays with it past every growth; a path never opened has none.
TEST(FilesRead, KeepsTheFileEachPathWasOpenedAs) {
    FilesRead files;
    files.wanted = true;
    const auto pathOf = [](int file) { return "dir/f" + std::to_string(file) + ".asm"; };
    for (int file = 0; file < 3000; ++file) {
        noteFileRead(files, pathOf(file));
        if (file % 3 == 0) {
            noteOpenedAs(files, FileId{1, static_cast<std::uint64_t>(file)});
        }
    }
    for (int file = 0; file < 3000; file += 2) {
        noteFileRead(files, pathOf(file));
        noteOpenedAs(files, FileId{2, static_cast<std::uint64_t>(file)});
    }
    ASSERT_EQ(files.count, 3000u);
    for (int file = 0; file < 3000; ++file) {
        SCOPED_TRACE(file);
        FileId id;
        const bool opened = idOfFileRead(files, static_cast<std::size_t>(file), id);
        EXPECT_EQ(opened, file % 2 == 0 || file % 3 == 0);
        if (opened) {
            EXPECT_EQ(id, (FileId{file % 2 == 0 ? 2u : 1u, static_cast<std::uint64_t>(file)}));
        }
    }
}

TEST(FilesRead, RecordsNothingUnlessWanted) {
    FilesRead files;
    noteFileRead(files, "a.asm");
    EXPECT_EQ(files.count, 0u);
}

}  // namespace
}  // namespace kaldrex
