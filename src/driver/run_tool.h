// SPDX-License-Identifier: MIT
// One run of the tool, from the command line to the exit status.
#pragma once

#include <span>

namespace kaldrex {

inline constexpr int kExitSuccess = 0;
// With KALDREX_STRICT=1: a file could not be opened, or (with warnings) a warning was given.
inline constexpr int kExitStrict = 1;
inline constexpr int kExitUsage = 4;
inline constexpr int kExitFailure = 8;

// Runs the tool over the process arguments (word 0 is the program name) and gives the exit
// status: 0; 4 for an empty command line; 8 for a bad command line, an output that is an
// input or cannot be opened or written, or a dependency file that cannot be written; 1 for
// the trouble a strict run fails on.
int runTool(std::span<char*> words);

}  // namespace kaldrex
