// SPDX-License-Identifier: MIT
// The loop over the inputs: in command-line order, or on worker threads whose output and
// messages are committed in command-line order, byte for byte what one thread would give.
#pragma once

#include <span>

#include "common/run_context.h"

namespace kaldrex {

// How many threads scan: the value of KALDREX_JOBS (`setting`, nullptr when unset) when it is
// a whole number from 1 on (at most kMaxScanThreads), otherwise the online processors, at
// most kDefaultScanThreads.
inline constexpr unsigned kDefaultScanThreads = 8;
inline constexpr unsigned kMaxScanThreads = 64;
unsigned scanThreadCount(const char* setting);

// Scans each input path in command-line order with scanSourceFile, or, with more than one
// thread, scans regular files ahead of their turn and commits each at its turn.
void scanInputs(RunContext& context, std::span<char*> inputPaths, unsigned threads);

}  // namespace kaldrex
