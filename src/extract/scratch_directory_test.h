// SPDX-License-Identifier: MIT
// For the scanner's unit tests, not the tool: a fresh directory that a test works in as its
// current directory, so that the names it scans and their $include lines find its files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kaldrex {

// Makes a fresh directory under the system's temporary one, named from `prefix`, and moves
// into it; `directory` gets its path. Call it through ASSERT_NO_FATAL_FAILURE where more of
// the set-up follows.
inline void enterScratchDirectory(const std::string& prefix, std::string& directory) {
    std::random_device seed;
    directory = (std::filesystem::temp_directory_path() /
                 (prefix + std::to_string(seed()) + std::to_string(seed())))
                    .string();
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    std::filesystem::current_path(directory);
}

// Moves out of the scratch `directory` and removes it with everything in it.
inline void leaveScratchDirectory(const std::string& directory) {
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::error_code error;
    std::filesystem::remove_all(directory, error);
    ASSERT_FALSE(error) << error.message();
}

inline void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
}

}  // namespace kaldrex
