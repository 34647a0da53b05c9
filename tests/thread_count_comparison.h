// SPDX-License-Identifier: MIT
// Holds the runs of one case at several thread counts against its run with one thread.
#pragma once

#include <functional>

#include "e2e_support.h"

namespace kaldrex::e2e {

// The thread counts whose runs are held against the run with one thread.
inline constexpr unsigned kComparedThreadCounts[] = {2, 3, 8};

// Runs a case through `runWith` with one thread and then with each of kComparedThreadCounts,
// and expects every run to end as the one-thread run does: the same exit status, standard
// error and `out`, into which `runWith` folds whatever files the case compares.
void expectSameAsOneThread(const std::function<RunResult(unsigned threads)>& runWith);

}  // namespace kaldrex::e2e
