// SPDX-License-Identifier: MIT
// The pool's list of tasks in commit order, their record blocks, and the switch to a
// sequential run; every function here is called with the pool's mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parallel/scan_pool.h"

namespace kaldrex {

// Puts `task`, an input, at the end of the list.
void appendTask(ScanPool& pool, Task* task);
// Puts `child` behind everything `parent` leads to so far: its place in commit order.
void insertChild(ScanPool& pool, Task* parent, Task* child);
// Marks the scan of `task` over, for the tasks it is spliced into.
void settleTask(ScanPool& pool, Task& task);
// Takes `task` out of the list and frees it; every task it leads to is gone already.
void removeTask(ScanPool& pool, Task* task);
// The same, but gives the task back for the caller to free once it has let the lock go.
Task* unlinkTask(ScanPool& pool, Task* task);

// The first task in commit order that a worker may take, or null: an input nobody has
// looked at yet, to look at, or a task that lies behind no FIFO or device that the committer
// has not drained yet and behind no input still being looked at. A lone worker takes no file above
// the record budget: it would fill its budget with the file and wait for its turn, and the
// committer then replay what it could have scanned as fast: eight big inputs with much
// output took 1.13 times as long at two threads on two cores as with one.
Task* firstTaskToTake(const ScanPool& pool);
// Whether nothing before `task` may still be a FIFO or device that is not drained.
bool mayBeReadNow(const ScanPool& pool, const Task& task);

// What looking at an input's file told: how it may be read, and a regular file's size.
struct InputLook {
    ReadTiming timing = ReadTiming::kAnyTime;
    std::uint64_t size = 0;
};
// Looks at the file of the input at `path`, without the lock; false when there is no memory
// to look.
bool lookAtInput(std::string_view path, InputLook& look);
// Gives `task` what looking at its file told: one that is not read at any time is left to its
// turn.
void noteLook(Task& task, const InputLook& look);

// A block of at least `need` bytes, reused or new; null when there is no memory.
RecordBlock* obtainBlock(ScanPool& pool, std::size_t need, bool firstOfTask);
// A new block of `capacity` bytes; null when there is no memory.
RecordBlock* obtainExactBlock(std::size_t capacity);
// Adds a full block to the task's published blocks.
void publishBlock(ScanPool& pool, Task& task, RecordBlock* block);
// Gives the oldest published block of `task` to the committer, or null.
RecordBlock* takeBlock(Task& task);
// Gives every published block of `task`, chained oldest first, to the committer, or null.
RecordBlock* takeAllBlocks(Task& task);
// Gives a replayed or dropped block back, waking its worker when it may go on.
void recycleBlock(ScanPool& pool, RecordBlock* block, unsigned worker);
// Drops every published block of `task`.
void dropRecord(ScanPool& pool, Task& task);
// Frees the free lists and every task left, at the end of the run.
void freeEverything(ScanPool& pool);

// After a shortage, or once an included FIFO or device is opened at the head: no task is
// taken any more, every task not yet replayed is given up to its turn (a worker scanning one
// gives it up at its next look), and no block is kept for reuse.
void goSequential(ScanPool& pool, SequentialCause cause);
// Frees the blocks kept for reuse.
void freeSpareBlocks(ScanPool& pool);
// Whether the worker scanning `task` must stop now.
inline bool mustGiveUp(const ScanPool& pool, const Task& task) {
    return pool.stopping || task.givenUp;
}

// Gives up every part of `parts` behind `part`, in which a read failed: the file ends there,
// and they scan nothing at their turn.
void givePartsUpBehind(ScanPool& pool, const FileParts& parts, std::size_t part);

// The workers still scanning the head and the tasks it is spliced into: whose replay has
// begun, so that they cannot be given up, and who hold what a run with one thread holds there.
unsigned scansAroundHead(const ScanPool& pool);

// Wakes every waiter: the run stopped or went sequential, or its workers' count changed.
void wakeAll(ScanPool& pool);

inline void wakeWorker(ScanPool& pool, unsigned worker) {
    if (pool.parked[worker]) {
        wakeAllOf(pool.workerWake[worker]);
    }
}
// Wakes every worker that waits on its own, as after a part's entry became known, which
// any of them may be waiting for; each rechecks.
inline void wakeParkedWorkers(ScanPool& pool) {
    for (unsigned worker = 0; worker < pool.workerCount; ++worker) {
        wakeWorker(pool, worker);
    }
}
inline void wakeCommitter(ScanPool& pool) {
    if (pool.committerWaiting) {
        wakeAllOf(pool.committerWake);
    }
}
// The committer waits for any change it may be waiting for; it rechecks after.
inline void committerWait(ScanPool& pool, PoolLock& lock) {
    pool.committerWaiting = true;
    lock.wait(pool.committerWake);
    pool.committerWaiting = false;
}

}  // namespace kaldrex
