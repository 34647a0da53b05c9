// SPDX-License-Identifier: MIT
// The pool's list of tasks in commit order, the moves of tasks and workers between their
// states, record blocks, and the switch to a sequential run; every function here but those
// that say otherwise is called with the pool's mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parallel/scan_pool.h"

namespace kaldrex {

// Moves `task` to `to`, which the table at the top of scan_pool.h must allow from its state
// (checked in debug and sanitizer builds); the tasks it is spliced into count whether its
// scan is over.
void setTaskState(ScanPool& pool, Task& task, TaskState to) KALDREX_REQUIRES(kPoolMutex);
// Moves worker `worker` to `to`, likewise, and counts the workers in each state.
void setWorkerState(ScanPool& pool, unsigned worker, WorkerState to) KALDREX_REQUIRES(kPoolMutex);

inline unsigned workersIn(const ScanPool& pool, WorkerState state) KALDREX_REQUIRES(kPoolMutex) {
    return pool.workersIn[static_cast<std::size_t>(state)];
}
// Workers that have a task: scanning it or waiting in the pool.
inline unsigned scansInHand(const ScanPool& pool) KALDREX_REQUIRES(kPoolMutex) {
    return workersIn(pool, WorkerState::kScanning) + workersIn(pool, WorkerState::kParked);
}
// Workers started and not ended.
inline unsigned liveWorkers(const ScanPool& pool) KALDREX_REQUIRES(kPoolMutex) {
    return workersIn(pool, WorkerState::kIdle) + scansInHand(pool);
}

// Whether no task can come for a worker any more (see "Workers end early" in scan_pool.h).
inline bool noTaskCanComeForWorkers(const ScanPool& pool) KALDREX_REQUIRES(kPoolMutex) {
    return pool.inputsAllAppended && pool.tasksNobodyHas == 0 && scansInHand(pool) == 0;
}

// Gives a task that is in nobody's hands yet, not in the list, its state and what looking at
// its file told.
void prepareTask(Task& task, TaskState state, ReadTiming timing, std::uint64_t size);

// Puts `task`, an input, at the end of the list.
void appendTask(ScanPool& pool, Task* task) KALDREX_REQUIRES(kPoolMutex);
// Puts `child` behind everything `parent` leads to so far: its place in commit order.
void insertChild(ScanPool& pool, Task* parent, Task* child) KALDREX_REQUIRES(kPoolMutex);
// Takes `task` out of the list and frees it; every task it leads to is gone already.
void removeTask(ScanPool& pool, Task* task) KALDREX_REQUIRES(kPoolMutex, kCommitter);
// The same, but gives the task back for the caller to free once it has let the lock go.
Task* unlinkTask(ScanPool& pool, Task* task) KALDREX_REQUIRES(kPoolMutex, kCommitter);

// The first task in commit order that a worker may take, or null: an input nobody has
// looked at yet, to look at, or a task that lies behind no FIFO or device that the committer
// has not drained yet and behind no input still being looked at. A lone worker takes no file
// above the record budget: it would fill its budget with the file and wait for its turn, and
// the committer then replay what it could have scanned as fast: eight big inputs with much
// output took 1.13 times as long at two threads on two cores as with one.
Task* firstTaskToTake(const ScanPool& pool) KALDREX_REQUIRES(kPoolMutex);
// Whether nothing before `task` may still be a FIFO or device that is not drained.
bool mayBeReadNow(const ScanPool& pool, const Task& task) KALDREX_REQUIRES(kPoolMutex);

// What looking at an input's file told: how it may be read, and a regular file's size.
struct InputLook {
    ReadTiming timing = ReadTiming::kAnyTime;
    std::uint64_t size = 0;
};
// Looks at the file of the input at `path`, without the lock; false when there is no memory
// to look.
bool lookAtInput(std::string_view path, InputLook& look);

// A block of at least `need` bytes, reused or new; null when there is no memory.
RecordBlock* newOrSpareBlock(ScanPool& pool, std::size_t need, bool firstOfTask)
    KALDREX_REQUIRES(kPoolMutex);
// A new block of `capacity` bytes; null when there is no memory. Needs no lock.
RecordBlock* newBlockOf(std::size_t capacity);
// Adds a full block to the task's published blocks.
void publishBlock(ScanPool& pool, Task& task, RecordBlock* block) KALDREX_REQUIRES(kPoolMutex);
// Takes the oldest published block of `task`, or null.
RecordBlock* takePublishedBlock(Task& task) KALDREX_REQUIRES(kPoolMutex);
// Takes every published block of `task`, chained oldest first, or null.
RecordBlock* takeAllPublishedBlocks(Task& task) KALDREX_REQUIRES(kPoolMutex);
// Gives a replayed or dropped block back, waking its worker when it may go on.
void recycleBlock(ScanPool& pool, RecordBlock* block, unsigned worker) KALDREX_REQUIRES(kPoolMutex);
// Drops every published block of `task`.
void dropRecord(ScanPool& pool, Task& task) KALDREX_REQUIRES(kPoolMutex);
// Frees the free lists and every task left, at the end of the run.
void freeEverything(ScanPool& pool) KALDREX_REQUIRES(kPoolMutex, kCommitter);

// After a shortage, or once an included FIFO or device is opened at the head: no task is
// taken any more, every task not yet replayed is given up to its turn (a worker scanning one
// gives it up at its next look), and no block is kept for reuse.
void goSequential(ScanPool& pool, SequentialCause cause) KALDREX_REQUIRES(kPoolMutex);
// Frees the blocks kept for reuse.
void freeSpareBlocks(ScanPool& pool) KALDREX_REQUIRES(kPoolMutex);
// Gives `task` up to its turn before its replay began: its record is dropped, and a worker
// that scans it stops at its next look.
void giveUpToItsTurn(ScanPool& pool, Task& task) KALDREX_REQUIRES(kPoolMutex);
// Whether the worker scanning `task` must stop now.
inline bool mustGiveUp(const ScanPool& pool, const Task& task) KALDREX_REQUIRES(kPoolMutex) {
    return pool.stopping || task.state == TaskState::kCancelled;
}

// Gives up every part of `parts` behind `part`, in which a read failed: the file ends there,
// and they scan nothing at their turn.
void givePartsUpBehind(ScanPool& pool, const FileParts& parts, std::size_t part)
    KALDREX_REQUIRES(kPoolMutex);

// The workers still scanning the head and the tasks it is spliced into: whose replay has
// begun, so that they cannot be given up, and whose files a run with one thread holds open
// there too.
unsigned scansAroundHead(const ScanPool& pool) KALDREX_REQUIRES(kPoolMutex);

// Closes the file of `task`, cut into parts, unless it is closed already.
void closePartsFile(const Task& task) KALDREX_REQUIRES(kPoolMutex);
// Once no worker holds a task but those around the head, after a shortage: closes the file
// of every task cut into parts that is not around the head. Each was given up to its turn,
// which opens it again, and one thread would not hold it open here.
void closeFilesBehindHead(const ScanPool& pool) KALDREX_REQUIRES(kPoolMutex);

// Wakes every waiter: the run stopped or went sequential, or its workers' count changed.
void wakeAll(ScanPool& pool) KALDREX_REQUIRES(kPoolMutex);

inline void wakeWorker(ScanPool& pool, unsigned worker) KALDREX_REQUIRES(kPoolMutex) {
    if (pool.workerStates[worker] == WorkerState::kParked) {
        wakeAllOf(pool.workerWake[worker]);
    }
}
// Wakes every worker that waits on its own, as after a part's entry became known, which
// any of them may be waiting for; each rechecks.
inline void wakeParkedWorkers(ScanPool& pool) KALDREX_REQUIRES(kPoolMutex) {
    for (unsigned worker = 0; worker < pool.workerCount; ++worker) {
        wakeWorker(pool, worker);
    }
}
// Wakes the committer whether it waits or not, as when a worker ends.
inline void callCommitter(ScanPool& pool) KALDREX_REQUIRES(kPoolMutex) {
    pool.committerCalls.fetch_add(1, std::memory_order_release);
    wakeAllOf(pool.committerWake);
}
inline void wakeCommitter(ScanPool& pool) KALDREX_REQUIRES(kPoolMutex) {
    pool.committerCalls.fetch_add(1, std::memory_order_release);
    if (pool.committerWaiting) {
        wakeAllOf(pool.committerWake);
    }
}
// Wakes an idle worker, when there is one, for a task that one may take.
inline void wakeIdleWorkers(ScanPool& pool, bool all) KALDREX_REQUIRES(kPoolMutex) {
    if (workersIn(pool, WorkerState::kIdle) > 0) {
        if (all) {
            wakeAllOf(pool.workersWake);
        } else {
            wakeOneOf(pool.workersWake);
        }
    }
}
// The committer waits for any change it may be waiting for; it rechecks after. It first
// spins for one without the lock, for at most kCommitterSpin: the head is most often a
// small file that its worker is about to finish, and a sleep and its wakeup cost more than
// its scan. A spin that saw nothing makes the next wait sleep, which the caller's recheck
// reaches with the lock held, so no wakeup is lost between the two.
void committerWait(ScanPool& pool, PoolLock& lock) KALDREX_REQUIRES(kPoolMutex);

}  // namespace kaldrex
