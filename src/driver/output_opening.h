// SPDX-License-Identifier: MIT
// Chooses the output of a run and opens it.
#pragma once

#include <cstddef>
#include <span>

#include "common/run_context.h"

namespace kaldrex {

// True when replacing the output file would destroy one of the input files.
bool outputIsAnInput(const RunOptions& options, std::span<char*> inputPaths);

// Opens the output file named by the options, or takes standard output. False, after the
// message, when the file cannot be opened.
bool openOutput(RunContext& context);

}  // namespace kaldrex
