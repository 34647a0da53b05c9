// SPDX-License-Identifier: MIT
// A worker and the record of the task it scans: its OutputSink flushes into the record, and
// its hooks put messages, counts and splices there, and open files the way a scan ahead of
// its turn may.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/run_context.h"
#include "parallel/scan_pool.h"
#include "platform/platform.h"

namespace kaldrex {

inline constexpr std::size_t kNoRegion = SIZE_MAX;

// A worker's fields are its own thread's, but those that say who guards them; its state is
// the pool's (ScanPool::workerStates).
struct Worker {
    ScanPool* pool = nullptr;
    unsigned index = 0;
    RunContext context;  // its own: options of the run, output and hooks into the record
    Task* task = nullptr;
    RecordBlock* current = nullptr;    // being filled, not yet published
    std::size_t regionAt = kNoRegion;  // where the open output entry's word goes in `current`
    // This scan winds down as after a failed write: nothing more is opened or kept.
    bool windingDown = false;
    bool openedTaskFile = false;  // its first open, of the task's own file, is done
    // The file of the $include met last, when it is a regular one scanned where it stands:
    // its open need not look at it again. Empty when too long to keep here.
    char lastLookedAtPath[256] = {};
    std::size_t blocksStarted = 0;
    std::size_t splices = 0;  // tasks this scan made of the files it included
    // The deepest file this scan opened in its task's own chain.
    std::uint32_t deepestOpened = 0;
    // It opened a FIFO or device, so it may be blocked in the system: never waited for once
    // the output has failed.
    bool mayBlock KALDREX_GUARDED_BY(kPoolMutex) = false;
    ThreadHandle thread;  // the committer's
};

// Sets `worker` up for the run whose context is `run`.
void prepareWorker(Worker& worker, ScanPool& pool, unsigned index, const RunContext& run);

// Scans `task`, which the worker has taken, into its record, and settles its state.
void scanTaskAhead(Worker& worker, Task& task, PoolLock& lock) KALDREX_REQUIRES(kPoolMutex);

// Sets `context` up to scan `task`: the include chain around it, and where its $include
// stands, for the warnings that name the statement.
void enterTaskChain(RunContext& context, const Task& task);

}  // namespace kaldrex
