// SPDX-License-Identifier: MIT
// Reads the option words at the front of the command line.
#pragma once

#include <cstddef>
#include <span>

#include "common/run_context.h"

namespace kaldrex {

// Sets `options` from the option words of `words` (word 0 is the program name and is
// skipped) and gives the index of the first input path. On a bad word, or when no input
// path follows the options, writes the message and gives false.
bool scanOptions(std::span<char*> words, RunOptions& options, std::size_t& firstInput);

}  // namespace kaldrex
