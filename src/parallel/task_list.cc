// SPDX-License-Identifier: MIT
// The task list in commit order, record blocks and their budget, the sequential switch.
#include "parallel/task_list.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include "common/nothrow_memory.h"
#include "extract/markup.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

void freeChain(RecordBlock* block) {
    while (block != nullptr) {
        RecordBlock* const next = block->next;
        std::default_delete<RecordBlock>()(block);
        block = next;
    }
}

RecordBlock* popFree(RecordBlock*& list) {
    RecordBlock* const block = list;
    list = block->next;
    block->next = nullptr;
    block->used = 0;
    return block;
}

// The moves the table at the top of scan_pool.h allows, from each state (rows) to each.
constexpr bool kTaskMoves[kTaskStates][kTaskStates] = {
    // to: Unlooked Looking Waiting Scanning Cancelled Finished AtItsTurn Streaming Replaying
    {false, true, false, false, false, false, true, false, false},    // kUnlooked
    {false, false, true, true, false, false, true, false, false},     // kLooking
    {false, false, false, true, false, false, true, false, false},    // kWaiting
    {false, false, false, false, true, true, false, true, false},     // kScanning
    {false, false, false, false, false, false, true, false, false},   // kCancelled
    {false, false, false, false, false, false, true, false, true},    // kFinished
    {false, false, false, false, false, false, false, false, false},  // kAtItsTurn
    {false, false, false, false, false, false, false, false, true},   // kStreaming
    {false, false, false, false, false, false, false, false, false},  // kReplaying
};

constexpr bool kWorkerMoves[kWorkerStates][kWorkerStates] = {
    // to: NotStarted Idle Scanning Parked Ended Joined
    {false, true, false, false, false, false},   // kNotStarted
    {true, false, true, false, true, false},     // kIdle: a start that failed goes back
    {false, true, false, true, false, false},    // kScanning
    {false, false, true, false, false, false},   // kParked
    {false, false, false, false, false, true},   // kEnded
    {false, false, false, false, false, false},  // kJoined
};

// Whether a worker may yet take a task in `state`.
bool nobodyHas(TaskState state) {
    return state == TaskState::kUnlooked || state == TaskState::kWaiting;
}

// Counts `task`'s scan as not over (+1) or over (-1) in every task it is spliced into.
void countUnsettled(ScanPool& pool, const Task& task, int change) KALDREX_REQUIRES(kPoolMutex) {
    bool wake = false;
    for (Task* outer = task.parent; outer != nullptr; outer = outer->parent) {
        outer->unsettledBelow =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(outer->unsettledBelow) + change);
        wake = wake || outer->unsettledBelow == 0;
    }
    if (wake) {
        wakeParkedWorkers(pool);  // a scan may wait to open a file behind it
    }
}

}  // namespace

// A move the table does not allow is a fault of the engine: a build made to find faults
// stops there, with the move named.
void checkMove(bool allowed, const char* what, std::size_t from, std::size_t to) {
#if defined(KALDREX_CHECK_MOVES)
    if (!allowed) {
        std::fprintf(stderr, "kaldrex: a %s moved from state %zu to %zu\n", what, from, to);
        std::abort();
    }
#else
    static_cast<void>(allowed);
    static_cast<void>(what);
    static_cast<void>(from);
    static_cast<void>(to);
#endif
}

void setTaskState(ScanPool& pool, Task& task, TaskState to) {
    const auto from = static_cast<std::size_t>(task.state);
    checkMove(kTaskMoves[from][static_cast<std::size_t>(to)], "task", from,
              static_cast<std::size_t>(to));
    const bool wasOver = scanOver(task.state);
    pool.tasksNobodyHas -= nobodyHas(task.state) ? 1 : 0;
    pool.tasksNobodyHas += nobodyHas(to) ? 1 : 0;
    task.state = to;
    if (wasOver != scanOver(to)) {
        countUnsettled(pool, task, wasOver ? 1 : -1);
    }
}

void setWorkerState(ScanPool& pool, unsigned worker, WorkerState to) {
    WorkerState& state = pool.workerStates[worker];
    const auto from = static_cast<std::size_t>(state);
    checkMove(kWorkerMoves[from][static_cast<std::size_t>(to)], "worker", from,
              static_cast<std::size_t>(to));
    --pool.workersIn[static_cast<std::size_t>(state)];
    ++pool.workersIn[static_cast<std::size_t>(to)];
    state = to;
}

// The task is not in the list yet, so nobody else can reach it.
void prepareTask(Task& task, TaskState state, ReadTiming timing,
                 std::uint64_t size) KALDREX_NO_THREAD_SAFETY_ANALYSIS {
    task.state = state;
    task.timing = timing;
    task.size = size;
}

void appendTask(ScanPool& pool, Task* task) {
    task->previous = pool.last;
    if (pool.last == nullptr) {
        pool.first = task;
    } else {
        pool.last->next = task;
    }
    pool.last = task;
    ++pool.taskCount;
    pool.tasksNobodyHas += nobodyHas(task->state) ? 1 : 0;
}

void insertChild(ScanPool& pool, Task* parent, Task* child) {
    Task* const after = parent->lastDescendant;
    child->previous = after;
    child->next = after->next;
    if (after->next == nullptr) {
        pool.last = child;
    } else {
        after->next->previous = child;
    }
    after->next = child;
    // Every task whose subtree ended where the parent's did now ends at the child.
    for (Task* task = parent; task != nullptr && task->lastDescendant == after;
         task = task->parent) {
        task->lastDescendant = child;
    }
    if (!scanOver(child->state)) {
        countUnsettled(pool, *child, 1);
    }
    ++pool.taskCount;
    pool.tasksNobodyHas += nobodyHas(child->state) ? 1 : 0;
}

Task* unlinkTask(ScanPool& pool, Task* task) {
    checkMove(!heldByAWorker(task->state), "task that a worker holds left the list, in",
              static_cast<std::size_t>(task->state), static_cast<std::size_t>(task->state));
    if (!scanOver(task->state)) {
        countUnsettled(pool, *task, -1);
    }
    for (Task* outer = task->parent; outer != nullptr && outer->lastDescendant == task;
         outer = outer->parent) {
        outer->lastDescendant = task->previous;
    }
    if (task->previous == nullptr) {
        pool.first = task->next;
    } else {
        task->previous->next = task->next;
    }
    if (task->next == nullptr) {
        pool.last = task->previous;
    } else {
        task->next->previous = task->previous;
    }
    --pool.taskCount;
    pool.tasksNobodyHas -= nobodyHas(task->state) ? 1 : 0;
    closePartsFile(*task);
    while (RecordBlock* const block = task->replaying) {
        task->replaying = block->next;
        recycleBlock(pool, block, task->worker);
    }
    dropRecord(pool, *task);
    return task;
}

void removeTask(ScanPool& pool, Task* task) {
    std::default_delete<Task>()(unlinkTask(pool, task));
}

namespace {

// Whether `task` may be a FIFO or device that nothing behind it may be read before: one not
// yet drained (it leaves the list once drained), or an input a worker is looking at.
bool holdsBack(const Task& task) KALDREX_REQUIRES(kPoolMutex) {
    return task.timing == ReadTiming::kStream || task.state == TaskState::kLooking;
}

// How far past an input still being looked at a worker looks for more inputs to look at:
// while one waits on a slow path lookup, the others look at the inputs after it, and the
// list is walked under the lock, so no further than a few lookers need.
constexpr std::size_t kLookAhead = 16;

}  // namespace

Task* firstTaskToTake(const ScanPool& pool) {
    // Before the head lie only the tasks it is spliced into, none of them waiting.
    bool heldBack = false;
    std::size_t past = 0;
    for (Task* task = pool.head != nullptr ? pool.head : pool.first; task != nullptr;
         task = task->next) {
        if (task->timing == ReadTiming::kStream) {
            return nullptr;
        }
        if (task->state == TaskState::kUnlooked) {
            return task;  // its taker looks at it first
        }
        heldBack = heldBack || holdsBack(*task);
        if (heldBack) {
            if (++past > kLookAhead) {
                return nullptr;
            }
            continue;
        }
        if (task->state == TaskState::kWaiting && workerMayTake(pool.policy, task->size)) {
            return task;
        }
    }
    return nullptr;
}

bool mayBeReadNow(const ScanPool& pool, const Task& task) {
    for (const Task* before = pool.head != nullptr ? pool.head : pool.first;
         before != nullptr && before != &task; before = before->next) {
        if (holdsBack(*before)) {
            return false;
        }
    }
    return true;
}

bool lookAtInput(std::string_view path, InputLook& look) {
    const std::unique_ptr<char[]> file = copyOfText(withoutTrailingComma(path));
    if (!file) {
        return false;
    }
    look.timing = readTimingOf(file.get(), look.size);
    return true;
}

RecordBlock* newOrSpareBlock(ScanPool& pool, std::size_t need, bool firstOfTask) {
    RecordBlock*& freeList = firstOfTask ? pool.freeFirstBlocks : pool.freeBlocks;
    const std::size_t size = firstOfTask ? kFirstBlockSize : kRecordBlockSize;
    if (need <= size && freeList != nullptr) {
        return popFree(freeList);
    }
    return newBlockOf(need > size ? need : size);
}

RecordBlock* newBlockOf(std::size_t capacity) {
    std::unique_ptr<RecordBlock> block = newNothrow<RecordBlock>();
    if (!block) {
        return nullptr;
    }
    block->bytes = allocateBytes(capacity);
    if (!block->bytes) {
        return nullptr;
    }
    block->capacity = capacity;
    return block.release();
}

void publishBlock(ScanPool& pool, Task& task, RecordBlock* block) {
    scheduleNoise(MeetingPoint::kPublish);
    block->next = nullptr;
    if (task.lastBlock == nullptr) {
        task.firstBlock = block;
    } else {
        task.lastBlock->next = block;
    }
    task.lastBlock = block;
    ++task.pendingBlocks;
    // A committer that has caught up is woken once a few blocks wait, not for each one: on
    // output-heavy runs it is faster than the scan, and a wakeup per 64 KiB block cost 4500
    // context switches and a fifth more system time.
    if (pool.head == &task && task.pendingBlocks >= kCommitterWakeBlocks) {
        wakeCommitter(pool);
    }
}

RecordBlock* takeAllPublishedBlocks(Task& task) {
    RecordBlock* const blocks = task.firstBlock;
    if (blocks != nullptr) {
        task.firstBlock = task.lastBlock = nullptr;
        task.pendingBlocks = 0;
    }
    return blocks;
}

RecordBlock* takePublishedBlock(Task& task) {
    RecordBlock* const block = task.firstBlock;
    if (block == nullptr) {
        return nullptr;
    }
    task.firstBlock = block->next;
    if (task.firstBlock == nullptr) {
        task.lastBlock = nullptr;
    }
    --task.pendingBlocks;
    block->next = nullptr;
    return block;
}

void recycleBlock(ScanPool& pool, RecordBlock* block, unsigned worker) {
    pool.bytesHeld[worker] -= block->capacity;
    // A sequential run keeps nothing for later: what it holds is what one thread holds.
    RecordBlock** const freeList = block->capacity == kFirstBlockSize    ? &pool.freeFirstBlocks
                                   : block->capacity == kRecordBlockSize ? &pool.freeBlocks
                                                                         : nullptr;
    if (pool.sequential || freeList == nullptr) {
        std::default_delete<RecordBlock>()(block);
    } else {
        block->next = *freeList;
        *freeList = block;
    }
    // Once over the budget a worker waits until half of it is free again, so that a worker
    // far ahead is woken once per half budget rather than once per block.
    if (pool.bytesHeld[worker] <= kRecordBudget / 2 ||
        (pool.head != nullptr && pool.head->worker == worker)) {
        wakeWorker(pool, worker);
    }
}

void dropRecord(ScanPool& pool, Task& task) {
    while (RecordBlock* const block = takePublishedBlock(task)) {
        recycleBlock(pool, block, task.worker);
    }
}

void freeEverything(ScanPool& pool) {
    for (Task* task = pool.last; task != nullptr;) {
        Task* const previous = task->previous;
        removeTask(pool, task);
        task = previous;
    }
    freeSpareBlocks(pool);
}

void freeSpareBlocks(ScanPool& pool) {
    freeChain(pool.freeFirstBlocks);
    freeChain(pool.freeBlocks);
    pool.freeFirstBlocks = pool.freeBlocks = nullptr;
}

void goSequential(ScanPool& pool, SequentialCause cause) {
    if (pool.sequential) {
        return;
    }
    pool.sequential = true;
    pool.sequentialCause = cause;
    freeSpareBlocks(pool);
    for (Task* task = pool.first; task != nullptr; task = task->next) {
        giveUpToItsTurn(pool, *task);
    }
    wakeAll(pool);
}

void giveUpToItsTurn(ScanPool& pool, Task& task) {
    switch (task.state) {
        case TaskState::kFinished:
            dropRecord(pool, task);
            setTaskState(pool, task, TaskState::kAtItsTurn);
            --pool.figures.scannedAhead;
            ++pool.figures.recordsDropped;
            break;
        case TaskState::kUnlooked:
        case TaskState::kWaiting:
            setTaskState(pool, task, TaskState::kAtItsTurn);
            break;
        case TaskState::kScanning:
            // Its blocks are no longer taken; its worker stops and lets it go.
            setTaskState(pool, task, TaskState::kCancelled);
            wakeWorker(pool, task.worker);
            break;
        case TaskState::kLooking:  // its looker leaves it to its turn
        case TaskState::kCancelled:
        case TaskState::kAtItsTurn:
        case TaskState::kStreaming:  // its replay has begun: it cannot be given up
        case TaskState::kReplaying:
            break;
    }
}

void givePartsUpBehind(ScanPool& pool, const FileParts& parts, std::size_t part) {
    for (std::size_t later = part + 1; later < parts.count; ++later) {
        giveUpToItsTurn(pool, *parts.tasks[later]);
    }
    wakeAll(pool);
}

unsigned scansAroundHead(const ScanPool& pool) {
    unsigned scans = 0;
    for (const Task* task = pool.head; task != nullptr; task = task->parent) {
        scans += task->state == TaskState::kStreaming ? 1 : 0;
    }
    return scans;
}

void closePartsFile(const Task& task) {
    if (task.parts && task.parts->file.fd != kNoFile) {
        closeFile(task.parts->file.fd);
        task.parts->file.fd = kNoFile;
    }
}

void closeFilesBehindHead(const ScanPool& pool) {
    for (Task* task = pool.first; task != nullptr; task = task->next) {
        bool aroundHead = false;
        for (const Task* around = pool.head; around != nullptr; around = around->parent) {
            aroundHead = aroundHead || around == task;
        }
        if (!aroundHead) {
            closePartsFile(*task);
        }
    }
}

void wakeAll(ScanPool& pool) {
    pool.anyScanMayStop.store(pool.sequential || pool.stopping, std::memory_order_release);
    wakeAllOf(pool.workersWake);
    for (std::size_t worker = 0; worker < pool.workerCount; ++worker) {
        wakeAllOf(pool.workerWake[worker]);
    }
    callCommitter(pool);
}

// A sleep and the wakeup that ends it took the committer about 20 to 60 microseconds here,
// more than a worker takes to scan a small file: two threads took 1.3 times as long as one
// on 2000 inputs of a few lines, with the committer asleep for nearly every file.
constexpr std::chrono::microseconds kCommitterSpin{50};

void committerWait(ScanPool& pool, PoolLock& lock) {
    if (!pool.committerSpun) {
        const std::uint32_t seen = pool.committerCalls.load(std::memory_order_relaxed);
        unlockPool(lock);
        const auto until = std::chrono::steady_clock::now() + kCommitterSpin;
        bool called = false;
        while (!called && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();  // gives the core to a worker that shares it
            called = pool.committerCalls.load(std::memory_order_acquire) != seen;
        }
        relockPool(lock);
        pool.committerSpun = !called;
        return;
    }
    pool.committerSpun = false;
    pool.committerWaiting = true;
    lock.wait(pool.committerWake);
    pool.committerWaiting = false;
}

}  // namespace kaldrex
