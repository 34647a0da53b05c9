// SPDX-License-Identifier: MIT
// The files a run has read, for its dependency file.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kaldrex {

// Every file the run opened for reading, inputs and included files alike: each path once,
// as it was opened, in the order first opened. Kept only when `wanted`. Runs that scan in
// parts merge the parts' lists by passing their paths, part by part in command-line order,
// to noteFileRead.
struct FilesRead {
    bool wanted = false;
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;  // the same paths, to keep repeats out cheaply
};

// Records `path` unless it is already listed. The scanner calls it after each open that
// succeeds.
void noteFileRead(FilesRead& files, std::string_view path);

}  // namespace kaldrex
