// SPDX-License-Identifier: MIT
// The list of files read: each path once, in the order first read, past every growth step.
#include "common/files_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kaldrex {
namespace {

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

TEST(FilesRead, RecordsNothingUnlessWanted) {
    FilesRead files;
    noteFileRead(files, "a.asm");
    EXPECT_EQ(files.count, 0u);
}

}  // namespace
}  // namespace kaldrex
