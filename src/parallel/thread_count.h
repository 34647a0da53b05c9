// SPDX-License-Identifier: MIT
// How many threads a run scans with.
#pragma once

namespace kaldrex {

// Eight workers that only read and scan take a tenth of one thread's read limit on the tree
// bench; more buy little, as the committer's replay and the disk become the limit.
inline constexpr unsigned kDefaultScanThreads = 8;
// A bound on what KALDREX_JOBS may ask, so that a typo cannot start thousands of threads.
inline constexpr unsigned kMaxScanThreads = 64;

// The value of KALDREX_JOBS (`setting`, nullptr when unset) when it is a whole number from 1
// on and nothing else (more than kMaxScanThreads counts as kMaxScanThreads); otherwise the
// processors the process may use, at most kDefaultScanThreads.
unsigned scanThreadCount(const char* setting);

// Whether KALDREX_JOBS (`setting`) asks for a thread count that scanThreadCount takes.
bool threadCountAsked(const char* setting);

}  // namespace kaldrex
