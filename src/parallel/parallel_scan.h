// SPDX-License-Identifier: MIT
// The loop over the inputs: in command-line order, or on worker threads whose output and
// messages are committed in that order, byte for byte what one thread would give.
#pragma once

#include <span>

#include "common/run_context.h"

namespace kaldrex {

// Scans each input path in command-line order with scanSourceFile, or, with more than one
// thread, scans files and the files they include ahead of their turn and commits each at its
// turn. With `mayRunAlone` (nobody asked for the thread count), a run of a few small files
// that include nothing scans on one thread. With `reportFigures`, says on standard error at
// the end what the engine did.
void scanInputs(RunContext& context, std::span<char*> inputPaths, unsigned threads,
                bool mayRunAlone, bool reportFigures);

}  // namespace kaldrex
