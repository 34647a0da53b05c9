// SPDX-License-Identifier: MIT
// The task list in commit order, record blocks and their budget, the sequential switch.
#include "parallel/task_list.h"

#include <memory>
#include <new>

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

}  // namespace

void appendTask(ScanPool& pool, Task* task) {
    task->previous = pool.last;
    if (pool.last == nullptr) {
        pool.first = task;
    } else {
        pool.last->next = task;
    }
    pool.last = task;
    ++pool.taskCount;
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
    for (Task* outer = parent; outer != nullptr; outer = outer->parent) {
        ++outer->unsettledBelow;
    }
    ++pool.taskCount;
}

void settleTask(ScanPool& pool, Task& task) {
    if (task.settled) {
        return;
    }
    task.settled = true;
    bool wake = false;
    for (Task* outer = task.parent; outer != nullptr; outer = outer->parent) {
        --outer->unsettledBelow;
        wake = wake || (outer->unsettledBelow == 0 && outer->state == TaskState::kScanning);
    }
    if (wake) {
        wakeParkedWorkers(pool);  // a scan may wait to open a file behind it
    }
}

Task* unlinkTask(ScanPool& pool, Task* task) {
    settleTask(pool, *task);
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
    if (task->parts) {
        closeFile(task->parts->file.fd);
    }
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
// yet drained, or an input nobody has finished looking at.
bool holdsBack(const Task& task) {
    return (task.timing == ReadTiming::kStream && !task.drained) ||
           (!task.lookedAt && task.state != TaskState::kWaiting);
}

// How far past an input still being looked at a worker looks for more inputs to look at.
constexpr std::size_t kLookAhead = 16;

}  // namespace

Task* firstTaskToTake(const ScanPool& pool) {
    // Before the head lie only the tasks it is spliced into, none of them waiting.
    bool heldBack = false;
    std::size_t past = 0;
    for (Task* task = pool.head != nullptr ? pool.head : pool.first; task != nullptr;
         task = task->next) {
        if (task->timing == ReadTiming::kStream && !task->drained) {
            return nullptr;
        }
        if (task->state == TaskState::kWaiting && !task->lookedAt) {
            return task;  // its taker looks at it first
        }
        heldBack = heldBack || holdsBack(*task);
        if (heldBack) {
            if (++past > kLookAhead) {
                return nullptr;
            }
            continue;
        }
        if (task->state == TaskState::kWaiting &&
            (pool.workerCount >= kLeastPartWorkers || task->size <= kRecordBudget)) {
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

void noteLook(Task& task, const InputLook& look) {
    task.lookedAt = true;
    task.timing = look.timing;
    task.size = look.size;
    if (look.timing != ReadTiming::kAnyTime) {
        task.state = TaskState::kAtItsTurn;
    }
}

RecordBlock* obtainBlock(ScanPool& pool, std::size_t need, bool firstOfTask) {
    RecordBlock*& freeList = firstOfTask ? pool.freeFirstBlocks : pool.freeBlocks;
    const std::size_t size = firstOfTask ? kFirstBlockSize : kRecordBlockSize;
    if (need <= size && freeList != nullptr) {
        return popFree(freeList);
    }
    return obtainExactBlock(need > size ? need : size);
}

RecordBlock* obtainExactBlock(std::size_t capacity) {
    std::unique_ptr<RecordBlock> block(new (std::nothrow) RecordBlock);
    if (!block) {
        return nullptr;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the same, for the block's bytes.
    block->bytes.reset(new (std::nothrow) char[capacity]);
    if (!block->bytes) {
        return nullptr;
    }
    block->capacity = capacity;
    return block.release();
}

void publishBlock(ScanPool& pool, Task& task, RecordBlock* block) {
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

RecordBlock* takeAllBlocks(Task& task) {
    RecordBlock* const blocks = task.firstBlock;
    if (blocks != nullptr) {
        task.firstBlock = task.lastBlock = nullptr;
        task.pendingBlocks = 0;
        task.replayStarted = true;
    }
    return blocks;
}

RecordBlock* takeBlock(Task& task) {
    RecordBlock* const block = task.firstBlock;
    if (block == nullptr) {
        return nullptr;
    }
    task.firstBlock = block->next;
    if (task.firstBlock == nullptr) {
        task.lastBlock = nullptr;
    }
    --task.pendingBlocks;
    task.replayStarted = true;
    block->next = nullptr;
    return block;
}

void recycleBlock(ScanPool& pool, RecordBlock* block, unsigned worker) {
    pool.bytesHeld[worker] -= block->capacity;
    // A sequential run keeps nothing for later: what it holds is what one thread holds.
    if (pool.sequential) {
        std::default_delete<RecordBlock>()(block);
    } else if (block->capacity == kFirstBlockSize) {
        block->next = pool.freeFirstBlocks;
        pool.freeFirstBlocks = block;
    } else if (block->capacity == kRecordBlockSize) {
        block->next = pool.freeBlocks;
        pool.freeBlocks = block;
    } else {
        std::default_delete<RecordBlock>()(block);
    }
    // Once over the budget a worker waits until half of it is free again, so that a worker
    // far ahead is woken once per half budget rather than once per block.
    if (pool.bytesHeld[worker] <= kRecordBudget / 2 ||
        (pool.head != nullptr && pool.head->worker == worker)) {
        wakeWorker(pool, worker);
    }
}

void dropRecord(ScanPool& pool, Task& task) {
    const bool replayStarted = task.replayStarted;
    while (RecordBlock* const block = takeBlock(task)) {
        recycleBlock(pool, block, task.worker);
    }
    task.replayStarted = replayStarted;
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
        if (task->replayStarted) {
            continue;
        }
        if (task->state == TaskState::kFinished) {
            dropRecord(pool, *task);
            task->state = TaskState::kAtItsTurn;
            --pool.figures.scannedAhead;
            ++pool.figures.recordsDropped;
        } else if (task->state == TaskState::kWaiting) {
            task->state = TaskState::kAtItsTurn;
        } else if (task->state == TaskState::kScanning) {
            task->givenUp = true;  // its blocks are no longer taken; its worker stops
        }
    }
    wakeAll(pool);
}

void givePartsUpBehind(ScanPool& pool, const FileParts& parts, std::size_t part) {
    for (std::size_t later = part + 1; later < parts.count; ++later) {
        Task& task = *parts.tasks[later];
        task.givenUp = true;
        if (task.state == TaskState::kFinished) {
            dropRecord(pool, task);
            task.state = TaskState::kAtItsTurn;
        } else if (task.state == TaskState::kWaiting) {
            task.state = TaskState::kAtItsTurn;
        }
    }
    wakeAll(pool);
}

unsigned scansAroundHead(const ScanPool& pool) {
    unsigned scans = 0;
    for (const Task* task = pool.head; task != nullptr; task = task->parent) {
        scans += task->state == TaskState::kScanning ? 1 : 0;
    }
    return scans;
}

void wakeAll(ScanPool& pool) {
    pool.yielding.store(pool.sequential || pool.stopping, std::memory_order_release);
    wakeAllOf(pool.workersWake);
    for (std::size_t worker = 0; worker < pool.workerCount; ++worker) {
        wakeAllOf(pool.workerWake[worker]);
    }
    wakeAllOf(pool.committerWake);
}

}  // namespace kaldrex
