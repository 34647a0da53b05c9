// SPDX-License-Identifier: MIT
// Worker threads scan tasks ahead of their turn into records; the calling thread is the
// committer, which replays each record at its turn through the real output, standard error
// and the run's counters, splicing in included tasks depth first, and scans itself what must
// be read at its turn. The rules are in scan_pool.h.
#include "parallel/parallel_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "common/decimal.h"
#include "common/messages.h"
#include "common/nothrow_memory.h"
#include "common/output_sink.h"
#include "common/scan_hooks.h"
#include "extract/markup.h"
#include "extract/scan_source_file.h"
#include "parallel/file_parts.h"
#include "parallel/scan_pool.h"
#include "parallel/task_list.h"
#include "parallel/task_record.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

struct Committer {
    ScanPool& pool;
    RunContext& context;
    std::span<char*> inputPaths;
    std::size_t nextToAppend = 0;
    std::span<Worker> allWorkers = {};  // those the run may start
    std::span<Worker> workers = {};     // those started
    bool workersStarted = false;
    // Tasks committed and out of the list, freed once the lock is let go, so that the
    // workers do not wait for the frees.
    Task* retired = nullptr;
    // Blocks replayed since the lock was let go, given back once it is taken again.
    RecordBlock* replayed = nullptr;
    std::uint32_t scannedAtTurn = 0;  // tasks it scanned itself
};

void freeRetired(Committer& committer) KALDREX_EXCLUDES(kPoolMutex) KALDREX_REQUIRES(kCommitter) {
    while (Task* const task = committer.retired) {
        committer.retired = task->retiredNext;
        std::default_delete<Task>()(task);
    }
}

// Once the output has refused a write, nothing later could reach it: stop reading.
void scanOneByOne(RunContext& context, std::span<char*> inputPaths) {
    for (char* path : inputPaths) {
        if (context.output.writeFailed) {
            break;
        }
        scanSourceFile(context, path);
    }
}

// Looks at an input that a worker has taken, without the lock: true when the worker scans it
// now. A file that is not read at any time is left to its turn, and so is one that there was
// no memory to look at, taken for a stream; a regular file behind an input still being looked
// at waits, looked at, for a worker to take it once nothing before it may be a stream.
bool lookAtTakenInput(ScanPool& pool, Task& task, PoolLock& lock) KALDREX_REQUIRES(kPoolMutex) {
    unlockPool(lock);
    InputLook look;
    const bool looked = lookAtInput(task.path, look);
    relockPool(lock);
    task.timing = looked ? look.timing : ReadTiming::kStream;
    task.size = look.size;
    TaskState next = TaskState::kScanning;
    if (task.timing != ReadTiming::kAnyTime || pool.stopping || pool.sequential) {
        next = TaskState::kAtItsTurn;
    } else if (!mayBeReadNow(pool, task)) {
        next = TaskState::kWaiting;
    }
    setTaskState(pool, task, next);
    // What it told may let a waiting worker take a task behind it, or the committer go on.
    wakeIdleWorkers(pool, true);
    wakeCommitter(pool);
    return next == TaskState::kScanning;
}

void runWorker(void* raw) {
    Worker& worker = *static_cast<Worker*>(raw);
    ScanPool& pool = *worker.pool;
    PoolLock lock(pool.mutex);
    while (!pool.stopping && !pool.sequential) {
        Task* const task = firstTaskToTake(pool);
        if (task == nullptr) {
            if (noTaskCanComeForWorkers(pool)) {
                ++pool.figures.endedEarly;
                wakeAllOf(pool.workersWake);  // the others find the same, and end too
                break;
            }
            lock.wait(pool.workersWake);
            continue;
        }
        setWorkerState(pool, worker.index, WorkerState::kScanning);
        task->worker = worker.index;
        if (task->state == TaskState::kUnlooked) {
            setTaskState(pool, *task, TaskState::kLooking);
            if (!lookAtTakenInput(pool, *task, lock)) {
                setWorkerState(pool, worker.index, WorkerState::kIdle);
                continue;
            }
        } else {
            setTaskState(pool, *task, TaskState::kScanning);
        }
        // It comes back with the lock, idle, and takes its next task in the same round.
        scanTaskAhead(worker, *task, lock);
    }
    setWorkerState(pool, worker.index, WorkerState::kEnded);
    callCommitter(pool);
    wakeParkedWorkers(pool);  // a scan that met a shortage waits for the others to end
}

// Joins the workers that have ended, so that their stacks are freed.
void joinEndedWorkers(Committer& committer) KALDREX_EXCLUDES(kPoolMutex) {
    ScanPool& pool = committer.pool;
    for (Worker& worker : committer.workers) {
        bool ended = false;
        {
            PoolLock lock(pool.mutex);
            ended = pool.workerStates[worker.index] == WorkerState::kEnded;
        }
        if (ended) {
            joinThread(worker.thread);
            PoolLock lock(pool.mutex);
            setWorkerState(pool, worker.index, WorkerState::kJoined);
            wakeParkedWorkers(pool);
        }
    }
}

// Sends the run sequential after a shortage, and waits until the only workers left are those
// of the tasks around the head.
void awaitWorkersBesideHead(ScanPool& pool) KALDREX_EXCLUDES(kPoolMutex) {
    PoolLock lock(pool.mutex);
    goSequential(pool, SequentialCause::kShortage);
    while (liveWorkers(pool) > scansAroundHead(pool)) {
        committerWait(pool, lock);
    }
    freeSpareBlocks(pool);
    closeFilesBehindHead(pool);
}

// A shortage met by the committer's own scan: the run goes sequential, and once every worker
// but those of the tasks this scan lies in has ended and been joined, and no block is kept
// for reuse, the committer tries again, holding what one thread holds.
bool settleCommitterShortage(Committer& committer) KALDREX_EXCLUDES(kPoolMutex) {
    awaitWorkersBesideHead(committer.pool);
    joinEndedWorkers(committer);
    return true;
}

int openAtTurn(void* owner, const char* path, std::uint32_t chainDepth, FileFacts& facts) {
    Committer& committer = *static_cast<Committer*>(owner);
    if (chainDepth > committer.pool.descriptorRoom) {
        errno = EMFILE;
        return kNoFile;
    }
    scheduleNoise(MeetingPoint::kOpen);
    int fd = openForReading(path, facts);
    if (fd == kNoFile && isResourceShortage(errno)) {
        settleCommitterShortage(committer);
        fd = openForReading(path, facts);
    }
    // An input that is a stream was known as one before anything behind it was read; one
    // that an $include names was not.
    if (fd != kNoFile && !facts.isRegular && chainDepth > 1) {
        PoolLock lock(committer.pool.mutex);
        goSequential(committer.pool, SequentialCause::kStream);
    }
    return fd;
}

bool retryAtTurn(void* owner) {
    return settleCommitterShortage(*static_cast<Committer*>(owner));
}

// What the policy is told of `task`, which nobody has taken.
FreeTask freeTaskOf(const Task& task) KALDREX_REQUIRES(kPoolMutex) {
    FreeTask free;
    free.size = task.size;
    free.lookedAt = task.state != TaskState::kUnlooked;
    free.isPart = task.partOf != nullptr;
    free.regular = task.timing == ReadTiming::kAnyTime;
    free.rootOfATree = task.includesSeveral;
    free.cannotBeCut = task.cannotBeCut;
    return free;
}

// Reads up to `limit` bytes of the file at `path` into `text`, which holds that many: how
// many it read, or -1 when it cannot be opened. A regular file gives whole reads, so a read
// that ends off a kBlockAlignment boundary has met the file's end: no read goes after it,
// and every read lands on a boundary, like the scan's own.
std::ptrdiff_t readHeadOf(const char* path, const AlignedBytes& text, std::size_t limit) {
    FileFacts facts;
    const int fd = openForReading(path, facts);
    if (fd == kNoFile) {
        return -1;
    }
    std::size_t got = 0;
    while (got < limit && got % kBlockAlignment == 0) {
        const long read = readSome(fd, text.bytes + got, limit - got);
        if (read <= 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    closeFile(fd);
    return static_cast<std::ptrdiff_t>(got);
}

// Whether the small regular file at `path`, which the committer may scan itself at the
// start of the run, has $include lines enough to be a root that reaches a tree: a worker then
// scans it, making tasks of the big files it includes, which the committer would scan one by
// one. A chain link includes one file. The file is read once more for it, as a small file
// costs little to read; one that cannot be read is left to the scan.
bool includesSeveral(const RunContext& context, const char* path, std::uint64_t size) {
    if (context.options.noIncludes || size >= kFirstInputLookBytes) {
        return false;
    }
    // On the heap, as the run must go on with a stack of any size; aligned like every other
    // read of a file's text.
    const AlignedBytes text = allocateAlignedBytes(kFirstInputLookBytes);
    if (text.bytes == nullptr) {
        return false;
    }
    const std::ptrdiff_t got = readHeadOf(path, text, kFirstInputLookBytes);
    return got > 0 && countIncludeLines(std::string_view(text.bytes, static_cast<std::size_t>(got)),
                                        kRootIncludes) >= kRootIncludes;
}

// Whether the run's inputs are few, small regular files that include nothing, which one
// thread scans sooner than threads start. Each is read once more for it, which also tells
// its size where the look did not; a FIFO or device is not, and one that cannot be read
// leaves the choice to the engine.
bool inputsRunAlone(const RunContext& context, std::span<char*> inputPaths) {
    if (!fewEnoughToRunAlone(inputPaths.size())) {
        return false;
    }
    const AlignedBytes text = allocateAlignedBytes(kAloneMostBytes);
    if (text.bytes == nullptr) {
        return false;
    }
    for (char* path : inputPaths) {
        InputLook look;
        if (!lookAtInput(path, look) || !smallEnoughToRunAlone(look.timing, look.size)) {
            return false;
        }
        const std::unique_ptr<char[]> file = copyOfText(withoutTrailingComma(path));
        const std::ptrdiff_t got = file ? readHeadOf(file.get(), text, kAloneMostBytes) : -1;
        // One that reads to the limit is not small, whatever the look told.
        if (got < 0 || !smallEnoughToRunAlone(look.timing, static_cast<std::uint64_t>(got))) {
            return false;
        }
        if (!context.options.noIncludes &&
            mayInclude(std::string_view(text.bytes, static_cast<std::size_t>(got)))) {
            return false;
        }
    }
    return true;
}

void startWorkersOnce(Committer& committer);

// Inputs made into tasks in one go: their tasks are made, and looked at, outside the lock,
// and put into the list in one round of it. The committer is the busiest thread of a run of
// many inputs, and each round of the lock costs it more when the workers take it too: 32
// inputs take one round where they took 32, and their tasks wait on the committer's stack.
constexpr std::size_t kAppendBatch = 32;
// Inputs take at most half of the task window, so that the files their scans splice find
// room behind them; a task is a few hundred bytes, so the window stays small either way.
constexpr std::size_t kMostInputTasks = kTaskWindow / 2;

// How many inputs go into the list now: as many as fit their share of the window, a batch
// at most, and none while less than a batch fits, unless the input at `input` is not in yet.
std::size_t inputsToAppend(const Committer& committer, std::size_t input)
    KALDREX_REQUIRES(kPoolMutex) {
    const ScanPool& pool = committer.pool;
    const std::size_t left = committer.inputPaths.size() - committer.nextToAppend;
    if (pool.sequential || pool.taskCount >= kMostInputTasks) {
        return 0;
    }
    const std::size_t room = kMostInputTasks - pool.taskCount;
    if (room < kAppendBatch && committer.nextToAppend > input) {
        return 0;
    }
    return std::min({room, kAppendBatch, left});
}

// Makes the tasks of the inputs behind those in the list into `made`, looked at unless the
// workers look; gives how many it made, fewer when there is no memory for one (it is scanned
// at its turn then).
std::size_t makeInputTasks(const Committer& committer, std::span<std::unique_ptr<Task>> made) {
    std::size_t count = 0;
    for (; count < made.size(); ++count) {
        const std::size_t at = committer.nextToAppend + count;
        made[count] = newNothrow<Task>();
        if (!made[count]) {
            break;
        }
        Task& task = *made[count];
        task.path = committer.inputPaths[at];
        if (committer.pool.policy.workersLookAtInputs && at != 0) {
            prepareTask(task, TaskState::kUnlooked, ReadTiming::kAnyTime, 0);
            continue;
        }
        InputLook look;
        if (!lookAtInput(task.path, look)) {
            break;
        }
        // One that is not read at any time is left to its turn.
        prepareTask(
            task, look.timing == ReadTiming::kAnyTime ? TaskState::kWaiting : TaskState::kAtItsTurn,
            look.timing, look.size);
        if (at == 0 && look.timing == ReadTiming::kAnyTime) {
            const std::unique_ptr<char[]> file = copyOfText(withoutTrailingComma(task.path));
            task.includesSeveral =
                file && includesSeveral(committer.context, file.get(), look.size);
            // Where the look tells no size, the worker that opens the file cuts it or not.
            task.cannotBeCut = file && look.size != kSizeNotKnown &&
                               cutsIntoParts(committer.pool.policy, look.size) &&
                               !wouldBeCut(file.get(), look.size);
        }
    }
    return count;
}

// Makes tasks of the inputs that fit the window, up to the input at `input` at least when
// they can. Each is looked at before anything behind it is read: a FIFO or device is left to
// its turn, and nothing behind it is read before it. With many workers the worker that takes
// an input looks at it, which takes a path lookup a file off the committer (a tenth of its
// time on the tree at 8 threads); the first input is looked at here, as the committer may
// take it itself.
void appendInputs(Committer& committer, std::size_t input) {
    ScanPool& pool = committer.pool;
    while (committer.nextToAppend < committer.inputPaths.size()) {
        std::size_t wanted = 0;
        {
            PoolLock lock(pool.mutex);
            wanted = inputsToAppend(committer, input);
        }
        std::unique_ptr<Task> made[kAppendBatch];
        const std::size_t count = makeInputTasks(committer, std::span(made, wanted));
        if (count == 0) {
            return;
        }
        PoolLock lock(pool.mutex);
        if (pool.sequential) {
            return;
        }
        // The first task is the head at once: the committer has it before a worker could.
        // It is not in the list yet, so it is prepared again rather than moved.
        if (pool.first == nullptr && made[0]->state == TaskState::kWaiting &&
            committerScansHead(pool.policy, freeTaskOf(*made[0]), false)) {
            prepareTask(*made[0], TaskState::kAtItsTurn, made[0]->timing, made[0]->size);
        }
        bool forWorkers = false;
        for (std::size_t i = 0; i < count; ++i) {
            forWorkers = forWorkers || made[i]->state == TaskState::kWaiting ||
                         made[i]->state == TaskState::kUnlooked;
            appendTask(pool, made[i].release());
        }
        committer.nextToAppend += count;
        pool.inputsAllAppended = committer.nextToAppend == committer.inputPaths.size();
        wakeIdleWorkers(pool, true);
        if (forWorkers && !committer.workersStarted) {
            lock.unlock();
            startWorkersOnce(committer);
        }
        if (count < wanted) {
            return;
        }
    }
}

// Makes `task` the head, so that its worker goes on without waiting for budget or its turn.
void makeHead(ScanPool& pool, Task* task) KALDREX_REQUIRES(kPoolMutex) {
    if (pool.head != task && heldByAWorker(task->state)) {
        wakeWorker(pool, task->worker);
    }
    pool.head = task;
}

// Replays the entries of the block in hand from where it stopped, in their recorded order,
// so the output buffer fills, and reaches its descriptor, where it would with one thread.
// Gives the task of a splice, which goes first, with the place behind it kept; null at the
// block's end. Once a write fails the rest is dropped, as one thread would read no further
// piece and count nothing more.
Task* replayEntries(RunContext& context, Task& task) KALDREX_REQUIRES(kCommitter) {
    const RecordBlock& block = *task.replaying;
    std::size_t at = task.replayAt;
    while (at < block.used && !context.output.writeFailed) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < kEntryWord; ++i) {
            word |= static_cast<std::uint32_t>(static_cast<unsigned char>(block.bytes[at + i]))
                    << (8 * i);
        }
        at += kEntryWord;
        const std::string_view text(block.bytes.get() + at, word >> 2);
        at += text.size();
        switch (static_cast<EntryKind>(word & 3)) {
            case EntryKind::kOutput: {
                std::size_t failedAt = 0;
                static_cast<void>(writeExpandedToSink(context.output, text, failedAt));
                break;
            }
            case EntryKind::kMessage:
                writeBuiltMessage(text);
                break;
            case EntryKind::kEvent:
                countScanEvent(context, static_cast<ScanEvent>(text[0]), text.substr(1));
                break;
            case EntryKind::kSplice: {
                Task* child = nullptr;
                std::memcpy(&child, text.data(), kTaskAddressSize);
                task.replayAt = at;
                return child;
            }
        }
    }
    task.replayAt = block.used;
    return nullptr;
}

// Scans the part `task` of a big file at its turn, from the entry the parts before it left.
void scanPartAtItsTurn(Committer& committer, const Task& task) KALDREX_EXCLUDES(kPoolMutex) {
    RunContext& context = committer.context;
    FileParts& parts = *task.partOf;
    ScanPoint entry;
    {
        PoolLock lock(committer.pool.mutex);
        // Every part before it is committed, so its entry is known, unless the file ended.
        if (parts.readFailedIn < task.part || !parts.parts[task.part].entryKnown) {
            return;
        }
        entry = parts.parts[task.part].entry;
    }
    enterTaskChain(context, task);
    ScanEnd end;
    const bool scanned =
        scanFileChunk(context, parts.file, partRange(parts, task.part), entry, end);
    context.outerChain = nullptr;
    context.includedAt = {};
    PoolLock lock(committer.pool.mutex);
    // With no memory even now the rest of the file cannot be scanned: it ends here, as if
    // its read had failed.
    end.readFailed = end.readFailed || !scanned;
    if (noteScanEnd(parts, task.part, end)) {
        wakeParkedWorkers(committer.pool);
    }
    if (end.readFailed) {
        givePartsUpBehind(committer.pool, parts, task.part);
    }
}

// Scans `task` in this thread, where a run with one thread would, writing straight out.
void scanAtItsTurn(Committer& committer, const Task& task) {
    RunContext& context = committer.context;
    if (task.partOf != nullptr) {
        scanPartAtItsTurn(committer, task);
        return;
    }
    enterTaskChain(context, task);
    scanSourceFile(context, task.path);
    ++committer.scannedAtTurn;
    context.outerChain = nullptr;
    context.includedAt = {};
}

// Before `task` is scanned at its turn, drops whatever tasks its scan ahead had made.
void discardDescendants(ScanPool& pool, Task* task, PoolLock& lock)
    KALDREX_REQUIRES(kPoolMutex, kCommitter) {
    while (task->lastDescendant != task) {
        Task* const last = task->lastDescendant;
        if (heldByAWorker(last->state)) {
            if (last->state == TaskState::kScanning) {
                setTaskState(pool, *last, TaskState::kCancelled);
            }
            wakeWorker(pool, last->worker);  // it may wait on its own, as a part does
            pool.anyScanMayStop.store(true, std::memory_order_release);
            committerWait(pool, lock);
            pool.anyScanMayStop.store(pool.sequential || pool.stopping, std::memory_order_release);
            continue;
        }
        removeTask(pool, last);
    }
}

// Scans the head `task` at its turn. What a scan ahead of it had made goes first: its tasks,
// and the parts it cut the file into, whose descriptor one thread would not hold beside its
// own.
void scanHeadAtItsTurn(Committer& committer, Task* task, PoolLock& lock)
    KALDREX_REQUIRES(kPoolMutex, kCommitter) {
    discardDescendants(committer.pool, task, lock);
    closePartsFile(*task);
    task->parts.reset();
    unlockPool(lock);
    freeRetired(committer);
    scanAtItsTurn(committer, *task);
    relockPool(lock);
}

// While a worker scans the head, the committer keeps the next task nobody has taken for its
// own turn when the policy has it keep one (committerKeeps); one task kept is enough.
void keepNextForCommitter(ScanPool& pool, const Task& head) KALDREX_REQUIRES(kPoolMutex) {
    if (!pool.policy.committerKeepsNext) {
        return;
    }
    for (Task* task = head.next; task != nullptr; task = task->next) {
        if (task->state == TaskState::kAtItsTurn || task->timing == ReadTiming::kStream) {
            return;
        }
        if (task->state == TaskState::kWaiting) {
            if (committerKeeps(pool.policy, freeTaskOf(*task))) {
                setTaskState(pool, *task, TaskState::kAtItsTurn);
            }
            return;
        }
    }
}

// Whether the committer scans the head, which nobody has taken, itself rather than wait for
// a worker (committerScansHead). A worker that is still starting is not busy: it takes the
// task, which may be a big file that only a worker cuts into parts.
bool takeHeadAtItsTurn(ScanPool& pool, Task& head) KALDREX_REQUIRES(kPoolMutex) {
    const bool everyWorkerBusy =
        workersIn(pool, WorkerState::kIdle) == 0 && scansInHand(pool) >= liveWorkers(pool);
    if (committerScansHead(pool.policy, freeTaskOf(head), everyWorkerBusy)) {
        setTaskState(pool, head, TaskState::kAtItsTurn);
        return true;
    }
    return false;
}

// Replays the blocks in hand of `task` from where it stopped, block after block, without the
// lock: gives the task of a splice, with the place behind it kept, or null once every block
// in hand is replayed. The blocks done go to `replayed`.
Task* replayChain(Committer& committer, Task& task) KALDREX_REQUIRES(kCommitter) {
    for (;;) {
        Task* const child = replayEntries(committer.context, task);
        if (child != nullptr) {
            return child;
        }
        RecordBlock* const done = task.replaying;
        task.replaying = done->next;
        task.replayAt = 0;
        done->next = committer.replayed;
        committer.replayed = done;
        if (task.replaying == nullptr) {
            return nullptr;
        }
    }
}

// Replays the blocks of `task` in hand without the lock, and gives those done back with it:
// gives the task of a splice met, or null.
Task* replayInHand(Committer& committer, Task& task, PoolLock& lock)
    KALDREX_REQUIRES(kPoolMutex, kCommitter) {
    unlockPool(lock);
    freeRetired(committer);
    Task* const child = replayChain(committer, task);
    relockPool(lock);
    while (RecordBlock* const block = committer.replayed) {
        committer.replayed = block->next;
        recycleBlock(committer.pool, block, task.worker);
    }
    return child;
}

// The blocks of `task` to replay now: all of them at once when it is scanned whole. Its
// replay begins with the first.
RecordBlock* takeBlocksInHand(ScanPool& pool, Task& task) KALDREX_REQUIRES(kPoolMutex) {
    switch (task.state) {
        case TaskState::kFinished:
        case TaskState::kReplaying: {
            RecordBlock* const blocks = takeAllPublishedBlocks(task);
            if (blocks != nullptr && task.state == TaskState::kFinished) {
                setTaskState(pool, task, TaskState::kReplaying);
            }
            return blocks;
        }
        case TaskState::kScanning:
        case TaskState::kStreaming: {
            RecordBlock* const block = takePublishedBlock(task);
            if (block != nullptr && task.state == TaskState::kScanning) {
                setTaskState(pool, task, TaskState::kStreaming);
            }
            return block;
        }
        default:
            return nullptr;
    }
}

// Nothing of the head `task` is in hand: the committer takes it itself when nobody has and a
// worker is not worth the wait, or waits for what comes next.
void awaitHead(Committer& committer, Task& task, PoolLock& lock)
    KALDREX_REQUIRES(kPoolMutex, kCommitter) {
    ScanPool& pool = committer.pool;
    if (task.state == TaskState::kWaiting || task.state == TaskState::kUnlooked) {
        if (takeHeadAtItsTurn(pool, task)) {
            return;
        }
        wakeOneOf(pool.workersWake);
    } else {
        keepNextForCommitter(pool, task);
    }
    // A worker that met a shortage waits for the others' stacks to be freed.
    if (workersIn(pool, WorkerState::kEnded) > 0 && pool.sequential) {
        unlockPool(lock);
        joinEndedWorkers(committer);
        relockPool(lock);
        return;
    }
    committerWait(pool, lock);
}

// Goes on with `task` at the head: gives the task spliced in next, or null once the task is
// committed whole or the output has failed.
Task* advanceTask(Committer& committer, Task* task, PoolLock& lock)
    KALDREX_REQUIRES(kPoolMutex, kCommitter) {
    ScanPool& pool = committer.pool;
    RunContext& context = committer.context;
    for (;;) {
        makeHead(pool, task);
        if (context.output.writeFailed) {
            return nullptr;
        }
        if (task->replaying != nullptr) {
            Task* const child = replayInHand(committer, *task, lock);
            if (child != nullptr) {
                return child;
            }
            continue;
        }
        if (task->state == TaskState::kAtItsTurn) {
            scanHeadAtItsTurn(committer, task, lock);
            return nullptr;
        }
        task->replaying = takeBlocksInHand(pool, *task);
        if (task->replaying != nullptr) {
            continue;
        }
        if (scanOver(task->state)) {
            // Replayed whole; one whose worker could not record it to its end leaves the
            // output incomplete, which is reported as a failed write.
            if (task->recordCut) {
                context.output.writeFailed = true;
            }
            return nullptr;
        }
        awaitHead(committer, *task, lock);
    }
}

// Once `task` is committed whole: a worker waiting for it as a stream goes on, and it leaves
// the list.
void retireTask(Committer& committer, Task* task) KALDREX_REQUIRES(kPoolMutex, kCommitter) {
    ScanPool& pool = committer.pool;
    Task* const parent = task->parent;
    if (parent != nullptr && parent->waitsForStream == task) {
        parent->waitsForStream = nullptr;
        wakeAllOf(pool.workerWake[parent->worker]);
    }
    pool.head = nullptr;
    const bool opensMore = pool.taskCount >= kMostInputTasks ||
                           task->timing == ReadTiming::kStream || pool.policy.workersLookAtInputs;
    unlinkTask(pool, task);
    task->retiredNext = committer.retired;
    committer.retired = task;
    if (opensMore) {
        wakeIdleWorkers(pool, true);  // the window moved on, or a stream is drained
    }
}

// Commits the input task `root` and everything spliced into it, depth first without
// recursion: a splice makes the included task the one in hand, and its end goes back to the
// task that included it, at the place behind the splice.
// False when the input has no task, as there was no memory or room for one: it is scanned
// at its turn then. `sequential` tells whether the run has gone sequential by the end.
bool commitTree(Committer& committer, std::size_t input, bool& sequential)
    KALDREX_REQUIRES(kCommitter) {
    ScanPool& pool = committer.pool;
    PoolLock lock(pool.mutex);
    sequential = pool.sequential;
    if (input >= committer.nextToAppend) {
        return false;
    }
    Task* const root = pool.first;
    Task* task = root;
    for (;;) {
        Task* const child = advanceTask(committer, task, lock);
        if (committer.context.output.writeFailed) {
            return true;  // everything left is freed at the end
        }
        if (child != nullptr) {
            task = child;
            continue;
        }
        Task* const parent = task->parent;
        const bool wasRoot = task == root;
        retireTask(committer, task);
        if (wasRoot) {
            sequential = pool.sequential;
            return true;
        }
        task = parent;
    }
}

void commitInputs(Committer& committer) KALDREX_REQUIRES(kCommitter) {
    ScanPool& pool = committer.pool;
    RunContext& context = committer.context;
    for (std::size_t input = 0; input < committer.inputPaths.size(); ++input) {
        if (context.output.writeFailed) {
            break;
        }
        appendInputs(committer, input);
        bool sequential = false;
        const bool committed = commitTree(committer, input, sequential);
        freeRetired(committer);
        if (!committed) {
            scanSourceFile(context, committer.inputPaths[input]);
            PoolLock lock(pool.mutex);
            sequential = pool.sequential;
        }
        if (sequential) {
            joinEndedWorkers(committer);
        }
    }
    // One thread would leave every file of the chain in hand after a failed write, each
    // counting as its $include done.
    if (context.output.writeFailed && context.openLevels > 0) {
        context.counters.includeStatements += context.openLevels - 1;
        context.openLevels = 0;
    }
}

unsigned startWorkers(std::span<Worker> workers, ScanPool& pool, const RunContext& context) {
    unsigned started = 0;
    for (Worker& worker : workers) {
        prepareWorker(worker, pool, started, context);
        // Counted as idle from before it starts: a worker still starting is not busy.
        {
            PoolLock lock(pool.mutex);
            setWorkerState(pool, worker.index, WorkerState::kIdle);
        }
        // A thread that cannot be started is no error: the run goes on with those it has.
        if (!startThread(worker.thread, runWorker, &worker)) {
            PoolLock lock(pool.mutex);
            setWorkerState(pool, worker.index, WorkerState::kNotStarted);
            break;
        }
        ++started;
    }
    return started;
}

// Starts the workers once the first task that one may take is in the list: a run whose
// committer scans everything itself, such as one small file with its chain of small includes,
// then starts none and costs what one thread costs (seven threads cost a run of an empty
// file about 1.5 ms). The descriptor table is grown before they start: with threads running,
// each growth of it waited about 25 ms.
void startWorkersOnce(Committer& committer) {
    committer.workersStarted = true;
    reserveDescriptors(kReservedDescriptors);
    const unsigned started = startWorkers(committer.allWorkers, committer.pool, committer.context);
    committer.workers = committer.allWorkers.first(started);
}

// Stops every worker. After a failed write a worker that may be blocked in the system (it
// reads a FIFO or device) is not waited for; gives false then, and the pool must outlive it.
bool stopWorkers(ScanPool& pool, std::span<Worker> workers, bool outputFailed)
    KALDREX_EXCLUDES(kPoolMutex) {
    {
        PoolLock lock(pool.mutex);
        pool.stopping = true;
        wakeAll(pool);
    }
    bool allJoined = true;
    for (Worker& worker : workers) {
        bool joined = false;
        bool leave = false;
        {
            PoolLock lock(pool.mutex);
            const WorkerState state = pool.workerStates[worker.index];
            joined = state == WorkerState::kJoined;
            leave = outputFailed && worker.mayBlock && state != WorkerState::kEnded;
        }
        if (joined) {
            continue;
        }
        if (leave) {
            detachThread(worker.thread);
            allJoined = false;
            continue;
        }
        joinThread(worker.thread);
        PoolLock lock(pool.mutex);
        setWorkerState(pool, worker.index, WorkerState::kJoined);
    }
    return allJoined;
}

// The pool and its workers, on the heap so that a worker left blocked in the system after a
// failed write can keep them; null pieces when there is no memory.
struct Engine {
    std::unique_ptr<ScanPool> pool;
    std::unique_ptr<Worker[]> workers;
};

// Before any worker starts, so that nobody else reaches the pool yet.
bool makeEngine(Engine& engine, unsigned threads) KALDREX_NO_THREAD_SAFETY_ANALYSIS {
    engine.pool = newNothrow<ScanPool>();
    engine.workers = newNothrowArray<Worker>(threads);
    if (!engine.pool || !engine.workers) {
        return false;
    }
    ScanPool& pool = *engine.pool;
    pool.workerWake = newNothrowArray<std::condition_variable>(threads);
    pool.workerCount = threads;
    pool.workersIn[static_cast<std::size_t>(WorkerState::kNotStarted)] = threads;
    return pool.workerWake != nullptr;
}

std::string_view causeName(SequentialCause cause) {
    switch (cause) {
        case SequentialCause::kNone:
            break;
        case SequentialCause::kStream:
            return "stream";
        case SequentialCause::kShortage:
            return "shortage";
    }
    return "none";
}

// One line on standard error of what the engine did, for KALDREX_ENGINE_REPORT.
void reportEngine(unsigned threads, const EngineFigures& figures, std::uint32_t scannedAtTurn,
                  SequentialCause cause) {
    writeMessage({"KALDREX_ENGINE_REPORT: threads=",
                  decimal(threads).text(),
                  " workers=",
                  decimal(figures.workersStarted).text(),
                  " ahead=",
                  decimal(figures.scannedAhead).text(),
                  " at-turn=",
                  decimal(scannedAtTurn).text(),
                  " splices=",
                  decimal(figures.splices).text(),
                  " cut=",
                  decimal(figures.filesCut).text(),
                  " parts=",
                  decimal(figures.parts).text(),
                  " dropped=",
                  decimal(figures.recordsDropped).text(),
                  " ended=",
                  decimal(figures.endedEarly).text(),
                  " sequential=",
                  causeName(cause),
                  "\n"});
}

// The committer's part of scanInputs.
void runEngine(RunContext& context, std::span<char*> inputPaths, unsigned threads, bool mayRunAlone,
               bool reportFigures) KALDREX_REQUIRES(kCommitter) {
    Engine engine;
    // The committer is one of the threads: it scans what no worker has taken when its turn
    // comes. With a worker per thread besides it, two threads on two cores ran the tree 1.19
    // times slower than one.
    const unsigned workerCount = std::min(threads - 1, kMostWorkers);
    // Under a limit on the address space only one thread meets what one thread meets (see
    // Shortages in scan_pool.h).
    if (threads <= 1 || memoryIsLimited() || (mayRunAlone && inputsRunAlone(context, inputPaths)) ||
        !makeEngine(engine, workerCount)) {
        scanOneByOne(context, inputPaths);
        if (reportFigures) {
            reportEngine(1, {}, 0, SequentialCause::kNone);
        }
        return;
    }
    ScanPool& pool = *engine.pool;
    pool.descriptorRoom = descriptorRoom();
    pool.policy = policyFor(workerCount);
    // No worker started is no error: the committer then scans every task at its turn.
    Committer committer{pool, context, inputPaths};
    committer.allWorkers = std::span<Worker>(engine.workers.get(), workerCount);
    context.hooks = ScanHooks{&committer, nullptr, nullptr, openAtTurn, retryAtTurn, nullptr};
    commitInputs(committer);
    context.hooks = ScanHooks{};
    if (!stopWorkers(pool, committer.workers, context.output.writeFailed)) {
        // A worker blocked in the system keeps the pool; the process ends without it.
        static_cast<void>(engine.pool.release());
        static_cast<void>(engine.workers.release());
        return;
    }
    PoolLock lock(pool.mutex);
    freeEverything(pool);
    if (reportFigures) {
        pool.figures.workersStarted = static_cast<std::uint32_t>(committer.workers.size());
        reportEngine(threads, pool.figures, committer.scannedAtTurn, pool.sequentialCause);
    }
}

}  // namespace

void scanInputs(RunContext& context, std::span<char*> inputPaths, unsigned threads,
                bool mayRunAlone, bool reportFigures) {
    takeCommitterRole();
    runEngine(context, inputPaths, threads, mayRunAlone, reportFigures);
    leaveCommitterRole();
}

}  // namespace kaldrex
