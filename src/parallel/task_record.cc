// SPDX-License-Identifier: MIT
// Recording a task ahead of its turn: the worker's sink fills regions of record blocks in
// place, messages, counts and splices go between them, and every wait, open and shortage is
// settled so that the record holds what a run with one thread writes there.
#include "parallel/task_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "common/nothrow_memory.h"
#include "common/output_sink.h"
#include "common/scan_hooks.h"
#include "common/source_reader.h"
#include "extract/block_masks.h"
#include "extract/file_chunks.h"
#include "extract/markup.h"
#include "extract/scan_source_file.h"
#include "parallel/file_parts.h"
#include "parallel/task_list.h"

namespace kaldrex {
namespace {

// What the memory bound at the top of scan_pool.h counts for a worker's scan.
static_assert(sizeof(BlockMasks) < std::size_t{7} * 1024, "a scan's masks take under 7 KiB");
static_assert(kWorkerReadBlockSize == std::size_t{64} * 1024, "a worker reads 64 KiB blocks");

// A fresh region holds a whole piece in its stored form, so a piece is never split between
// two output entries (on a console, two writes).
constexpr std::size_t kMinRegion = 2 * kPieceLimit + 2;

Worker& workerOf(void* owner) {
    return *static_cast<Worker*>(owner);
}

void writeEntryWord(char* at, std::size_t length, EntryKind kind) {
    const auto word = static_cast<std::uint32_t>(length << 2) | static_cast<std::uint32_t>(kind);
    for (std::size_t i = 0; i < kEntryWord; ++i) {
        at[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
    }
}

// Puts `spliced` into the list behind the worker's task and its splice entry into the record,
// where the room for it has been made.
void recordSplice(Worker& worker, Task* spliced) KALDREX_REQUIRES(kPoolMutex) {
    insertChild(*worker.pool, worker.task, spliced);
    RecordBlock& block = *worker.current;
    writeEntryWord(block.bytes.get() + block.used, kTaskAddressSize, EntryKind::kSplice);
    std::memcpy(block.bytes.get() + block.used + kEntryWord, &spliced, kTaskAddressSize);
    block.used += kEntryWord + kTaskAddressSize;
}

// Waits in the pool, parked, until `ready`; whoever may make it true wakes the worker
// through wakeWorker.
template <typename Ready>
void park(Worker& worker, PoolLock& lock, Ready ready) KALDREX_REQUIRES(kPoolMutex) {
    ScanPool& pool = *worker.pool;
    setWorkerState(pool, worker.index, WorkerState::kParked);
    if (pool.head == worker.task) {
        wakeCommitter(pool);  // it may wait for the blocks published before
    }
    if (pool.sequential) {
        wakeAll(pool);  // a worker or the committer that met a shortage may wait for it
    }
    while (!ready()) {
        lock.wait(pool.workerWake[worker.index]);
    }
    setWorkerState(pool, worker.index, WorkerState::kScanning);
}

// Ends the scan's use of the run: nothing more is kept or opened, and the scanner winds
// down as it does after a failed write. A task whose replay has not begun is cancelled, so
// that its record is dropped and it is scanned at its turn.
void giveUp(Worker& worker) KALDREX_REQUIRES(kPoolMutex) {
    worker.windingDown = true;
    worker.context.output.writeFailed = true;
    if (worker.task->state == TaskState::kScanning) {
        setTaskState(*worker.pool, *worker.task, TaskState::kCancelled);
    } else if (replayBegun(worker.task->state)) {
        worker.task->recordCut = true;
    }
}

// A look without the lock first: the usual case takes none.
bool stopIfYielding(Worker& worker) {
    ScanPool& pool = *worker.pool;
    if (!pool.anyScanMayStop.load(std::memory_order_acquire)) {
        return false;
    }
    PoolLock lock(pool.mutex);
    if (mustGiveUp(pool, *worker.task)) {
        giveUp(worker);
        return true;
    }
    return false;
}

// Closes the sink's region: its text becomes an output entry of the current block.
void sealOutput(Worker& worker) {
    OutputSink& sink = worker.context.output;
    if (worker.regionAt != kNoRegion) {
        if (sink.used > 0) {
            RecordBlock& block = *worker.current;
            writeEntryWord(block.bytes.get() + worker.regionAt, sink.used, EntryKind::kOutput);
            block.used = worker.regionAt + kEntryWord + sink.used;
        }
        worker.regionAt = kNoRegion;
    }
    sink.region = nullptr;
    sink.capacity = 0;
    sink.used = 0;
}

void publishCurrent(Worker& worker) KALDREX_REQUIRES(kPoolMutex) {
    RecordBlock* const block = worker.current;
    worker.current = nullptr;
    if (block == nullptr) {
        return;
    }
    if (block->used == 0) {
        recycleBlock(*worker.pool, block, worker.index);
    } else {
        publishBlock(*worker.pool, *worker.task, block);
    }
}

// The head's worker counts only the head's blocks, which the committer is replaying, so it
// never waits for blocks that wait for it.
bool overBudget(const ScanPool& pool, const Worker& worker, std::size_t limit)
    KALDREX_REQUIRES(kPoolMutex) {
    if (pool.head == worker.task) {
        return worker.task->pendingBlocks * kRecordBlockSize > limit;
    }
    return pool.bytesHeld[worker.index] > limit;
}

// After a shortage, with the lock held: true when the scan should try once more. A task whose
// replay has not begun is given up to its turn, where the committer scans it; nothing of
// this scan is reported. One whose replay has begun cannot be: it waits until it is the head
// with every block it published replayed, and every other worker ended and joined but those
// of the tasks it is spliced into, whose files a run with one thread holds open here too.
// What it meets then is what one thread meets.
bool settleShortage(Worker& worker, PoolLock& lock) KALDREX_REQUIRES(kPoolMutex) {
    ScanPool& pool = *worker.pool;
    Task& task = *worker.task;
    goSequential(pool, SequentialCause::kShortage);
    if (mustGiveUp(pool, task)) {
        giveUp(worker);
        return false;
    }
    park(worker, lock, [&]() KALDREX_REQUIRES(kPoolMutex) {
        return pool.stopping || (pool.head == &task && task.pendingBlocks == 0 &&
                                 workersIn(pool, WorkerState::kEnded) == 0 &&
                                 liveWorkers(pool) == scansAroundHead(pool));
    });
    if (pool.stopping) {
        giveUp(worker);
        return false;
    }
    closeFilesBehindHead(pool);
    return true;
}

// Makes a block with room for `need` bytes the worker's current one, held against its budget;
// false when there is no memory for one. Called with the lock held.
bool holdNewBlock(Worker& worker, std::size_t need, bool exactSize = false)
    KALDREX_REQUIRES(kPoolMutex) {
    ScanPool& pool = *worker.pool;
    RecordBlock* const block =
        exactSize ? newBlockOf(need) : newOrSpareBlock(pool, need, worker.blocksStarted == 0);
    if (block == nullptr) {
        return false;
    }
    pool.bytesHeld[worker.index] += block->capacity;
    worker.current = block;
    ++worker.blocksStarted;
    return true;
}

// Publishes the full block and starts one with room for `need` bytes; false when the scan
// has to stop.
bool startBlock(Worker& worker, std::size_t need) {
    ScanPool& pool = *worker.pool;
    PoolLock lock(pool.mutex);
    publishCurrent(worker);
    if (!mustGiveUp(pool, *worker.task) &&
        overBudget(pool, worker, kRecordBudget - kRecordBlockSize)) {
        park(worker, lock, [&]() KALDREX_REQUIRES(kPoolMutex) {
            return mustGiveUp(pool, *worker.task) || !overBudget(pool, worker, kRecordBudget / 2);
        });
    }
    if (mustGiveUp(pool, *worker.task)) {
        giveUp(worker);
        return false;
    }
    if (holdNewBlock(worker, need)) {
        return true;
    }
    // Alone, a block just big enough for the entry may still be had where a full one is not:
    // a run with one thread writes on through its output buffer here.
    if (settleShortage(worker, lock) &&
        (holdNewBlock(worker, need) || holdNewBlock(worker, kEntryWord + kMinRegion, true))) {
        return true;
    }
    giveUp(worker);
    return false;
}

bool ensureRoom(Worker& worker, std::size_t need) {
    const RecordBlock* const block = worker.current;
    return (block != nullptr && block->capacity - block->used >= need) || startBlock(worker, need);
}

// Puts an entry of `kind` made of `head` and `tail` into the record, behind the output so far.
void appendEntry(Worker& worker, EntryKind kind, std::string_view head, std::string_view tail) {
    sealOutput(worker);
    if (worker.windingDown || stopIfYielding(worker)) {
        return;
    }
    const std::size_t size = head.size() + tail.size();
    if (!ensureRoom(worker, kEntryWord + size)) {
        return;
    }
    RecordBlock& block = *worker.current;
    char* const at = block.bytes.get() + block.used;
    writeEntryWord(at, size, kind);
    std::memcpy(at + kEntryWord, head.data(), head.size());
    if (!tail.empty()) {
        std::memcpy(at + kEntryWord + head.size(), tail.data(), tail.size());
    }
    block.used += kEntryWord + size;
}

// The sink's flush target: its text stays where it is, in the block, as an output entry, and
// the sink goes on in the room behind it.
void flushIntoRecord(void* owner, OutputSink& sink) {
    Worker& worker = workerOf(owner);
    sealOutput(worker);
    if (!worker.windingDown && !stopIfYielding(worker) &&
        ensureRoom(worker, kEntryWord + kMinRegion)) {
        RecordBlock& block = *worker.current;
        worker.regionAt = block.used;
        sink.region = block.bytes.get() + block.used + kEntryWord;
        sink.capacity = block.capacity - block.used - kEntryWord;
        return;
    }
    // A scan that stops writes into the sink's own small buffer, and each flush drops it.
    sink.capacity = kSmallOutputBufferSize;
}

void takeMessage(void* owner, std::string_view message) {
    appendEntry(workerOf(owner), EntryKind::kMessage, message, {});
}

void takeEvent(void* owner, ScanEvent event, std::string_view path) {
    const char code = static_cast<char>(event);
    appendEntry(workerOf(owner), EntryKind::kEvent, std::string_view(&code, 1), path);
}

// A FIFO, device or file that reports no bytes met where a scan ahead stands: a task not yet
// replayed is left to its turn; otherwise the worker waits until everything before is out,
// and before a FIFO or device (`stream`) drops what was read ahead behind it.
bool waitToReadAtTurn(Worker& worker, bool stream) {
    ScanPool& pool = *worker.pool;
    PoolLock lock(pool.mutex);
    if (!replayBegun(worker.task->state)) {
        giveUp(worker);
        return false;
    }
    publishCurrent(worker);
    park(worker, lock, [&]() KALDREX_REQUIRES(kPoolMutex) {
        return mustGiveUp(pool, *worker.task) ||
               (pool.head == worker.task && worker.task->pendingBlocks == 0);
    });
    if (mustGiveUp(pool, *worker.task)) {
        giveUp(worker);
        return false;
    }
    if (stream) {
        goSequential(pool, SequentialCause::kStream);
    }
    worker.mayBlock = true;
    return true;
}

// Before an open `chainDepth` files deep: a worker deeper in its task's own chain than the
// policy lets it go ahead of the task's turn waits until its task is the head
// (opensAtDepth). False when the scan has to stop instead.
bool awaitDepthAllowed(Worker& worker, std::uint32_t chainDepth) {
    const Task& task = *worker.task;
    const std::uint32_t around = task.outerChain != nullptr ? task.outerChain->depth : 0;
    const std::uint32_t depthInTask = chainDepth - around;
    worker.deepestOpened = std::max(worker.deepestOpened, depthInTask);
    if (opensAtDepth(depthInTask, false)) {
        return true;
    }
    ScanPool& pool = *worker.pool;
    PoolLock lock(pool.mutex);
    const bool waits = !opensAtDepth(depthInTask, pool.head == &task) && !mustGiveUp(pool, task);
    if (waits) {
        // What it recorded so far goes out while it waits.
        publishCurrent(worker);
        park(worker, lock, [&]() KALDREX_REQUIRES(kPoolMutex) {
            return pool.head == &task || mustGiveUp(pool, task);
        });
    }
    if (mustGiveUp(pool, task)) {
        giveUp(worker);
        return false;
    }
    if (waits) {
        // The thread that held the chain before, one thread's share, may have freed it into
        // pages of its own, which would stay beside those this chain takes now.
        lock.unlock();
        returnFreedMemory();
    }
    return true;
}

int openAhead(void* owner, const char* path, std::uint32_t chainDepth, FileFacts& facts) {
    Worker& worker = workerOf(owner);
    if (worker.windingDown) {
        errno = EINTR;
        return kNoFile;
    }
    if (chainDepth > worker.pool->descriptorRoom) {
        errno = EMFILE;
        return kNoFile;
    }
    if (!awaitDepthAllowed(worker, chainDepth)) {
        errno = EINTR;
        return kNoFile;
    }
    // The task's own file was looked at when the task was made, and an included file that is
    // scanned where it stands when it was not spliced.
    const bool alreadyLookedAt =
        !worker.openedTaskFile || std::strcmp(worker.lastLookedAtPath, path) == 0;
    worker.openedTaskFile = true;
    worker.lastLookedAtPath[0] = '\0';
    std::uint64_t size = 0;
    const ReadTiming timing = alreadyLookedAt ? ReadTiming::kAnyTime : readTimingOf(path, size);
    if (timing != ReadTiming::kAnyTime &&
        !waitToReadAtTurn(worker, timing == ReadTiming::kStream)) {
        errno = EINTR;
        return kNoFile;
    }
    scheduleNoise(MeetingPoint::kOpen);
    int fd = openForReading(path, facts);
    if (fd == kNoFile && isResourceShortage(errno)) {
        const int openErrno = errno;
        PoolLock lock(worker.pool->mutex);
        if (!settleShortage(worker, lock)) {
            errno = openErrno;
            return kNoFile;
        }
        lock.unlock();
        fd = openForReading(path, facts);
    }
    return fd;
}

bool retryShortage(void* owner) {
    Worker& worker = workerOf(owner);
    if (worker.windingDown) {
        return false;
    }
    PoolLock lock(worker.pool->mutex);
    return settleShortage(worker, lock);
}

// Copies the chain from `includer` out to the files around the including task, so that the
// included task keeps it after the including scan has moved on.
bool copyOuterChain(Task& child, const IncludeChainLink& includer, const IncludeChainLink* around) {
    std::size_t count = 0;
    for (const IncludeChainLink* link = &includer; link != around; link = link->outer) {
        ++count;
    }
    child.outerLinks = newNothrowArray<IncludeChainLink>(count);
    if (!child.outerLinks) {
        return false;
    }
    std::size_t at = 0;
    for (const IncludeChainLink* link = &includer; link != around; link = link->outer, ++at) {
        child.outerLinks[at].id = link->id;
        child.outerLinks[at].depth = link->depth;
        child.outerLinks[at].outer = at + 1 < count ? &child.outerLinks[at + 1] : around;
    }
    child.outerChain = &child.outerLinks[0];
    return true;
}

// Whether the worker's task leads to tasks whose scan is not over, behind which its scan
// opens no file.
bool behindUnsettled(const Worker& worker) {
    PoolLock lock(worker.pool->mutex);
    return worker.task->unsettledBelow > 0;
}

enum class IncludedTask : std::uint8_t {
    kMade,      // a task for the file, not yet in the list
    kSmall,     // a small regular file, better scanned where it stands
    kNoMemory,  // nothing could be made
};

// A task for the included file at `path`, met in the file whose place in the chain is
// `includer` at `site`, unless the policy has it scanned where it stands (wayForInclude).
// The file is looked at once: a small one is spliced too when `mayBeBehindUnsettled` and the
// scan's task leads to tasks whose scan is not over.
IncludedTask newIncludedTask(Worker& worker, std::string_view path,
                             const IncludeChainLink& includer, const IncludeSite& site,
                             bool mayBeBehindUnsettled, std::unique_ptr<Task>& child) {
    std::unique_ptr<char[]> text = copyOfText(path);
    if (!text) {
        return IncludedTask::kNoMemory;
    }
    // The file is looked at less its trailing comma, as the scan will open it.
    const std::size_t fileLength = withoutTrailingComma(path).size();
    const char kept = text[fileLength];
    text[fileLength] = '\0';
    std::uint64_t size = 0;
    const ReadTiming timing = readTimingOf(text.get(), size);
    text[fileLength] = kept;
    const Task& task = *worker.task;
    const std::uint32_t around = task.outerChain != nullptr ? task.outerChain->depth : 0;
    IncludeWay way = wayForInclude(timing, size, includer.depth, includer.depth - around, false);
    // A small file behind a task not yet scanned is spliced too; a scan that has spliced
    // nothing leads to no such task, and asks without the lock.
    if (way == IncludeWay::kWhereItStands && mayBeBehindUnsettled && worker.splices > 0 &&
        behindUnsettled(worker)) {
        way = wayForInclude(timing, size, includer.depth, includer.depth - around, true);
    }
    if (way == IncludeWay::kWhereItStands) {
        if (fileLength < sizeof worker.lastLookedAtPath) {
            std::memcpy(worker.lastLookedAtPath, text.get(), fileLength);
            worker.lastLookedAtPath[fileLength] = '\0';
        }
        return IncludedTask::kSmall;
    }
    worker.lastLookedAtPath[0] = '\0';
    child = newNothrow<Task>();
    if (!child || !copyOuterChain(*child, includer, worker.context.outerChain)) {
        return IncludedTask::kNoMemory;
    }
    if (worker.context.options.warnings) {
        child->includerNameText = copyOfText(site.displayName);
        if (!child->includerNameText) {
            return IncludedTask::kNoMemory;
        }
        child->includedAt = {
            std::string_view(child->includerNameText.get(), site.displayName.size()),
            site.lineNumber};
    }
    child->pathText = std::move(text);
    child->path = std::string_view(child->pathText.get(), path.size());
    prepareTask(*child, way == IncludeWay::kSpliced ? TaskState::kWaiting : TaskState::kAtItsTurn,
                timing, size);
    child->parent = worker.task;
    return IncludedTask::kMade;
}

// Tells who may want the splice just recorded. A committer that waits for the head's next
// block gets it now rather than once the block is full: a root's block of splices fills only
// at the end of its scan, and the committer had nothing to replay until then (12 ms of the
// 70 ms that the bench root of 256 MiB took at eight threads, which now takes 0.89 of that).
void announceSplice(Worker& worker, const Task& spliced) KALDREX_REQUIRES(kPoolMutex) {
    ScanPool& pool = *worker.pool;
    if (spliced.state == TaskState::kWaiting && wakesAWorker(spliced.size)) {
        wakeIdleWorkers(pool, false);
    }
    if (pool.head == worker.task && worker.task->pendingBlocks == 0 && pool.committerWaiting) {
        publishCurrent(worker);
        wakeCommitter(pool);
    }
}

// Puts the splice of `child` into the record; false when the scan is to scan the file where
// it stands instead. A scan whose task leads to tasks not yet scanned opens no file behind
// them, as any of them may meet a FIFO or device whose writer changes that file: when there
// is no room for another task it waits until they are scanned.
bool recordIncludedTask(Worker& worker, std::unique_ptr<Task> child) {
    ScanPool& pool = *worker.pool;
    Task& task = *worker.task;
    for (;;) {
        sealOutput(worker);
        if (!ensureRoom(worker, kEntryWord + kTaskAddressSize)) {
            return true;  // the scan stops
        }
        PoolLock lock(pool.mutex);
        if (mustGiveUp(pool, task)) {
            giveUp(worker);
            return true;
        }
        if (!pool.sequential && pool.taskCount < kTaskWindow) {
            Task* const spliced = child.release();
            recordSplice(worker, spliced);
            ++worker.splices;
            ++pool.figures.splices;
            announceSplice(worker, *spliced);
            if (spliced->timing == ReadTiming::kStream) {
                // Nothing behind a FIFO or device is read before the committer has drained it.
                task.waitsForStream = spliced;
                publishCurrent(worker);
                park(worker, lock, [&]() KALDREX_REQUIRES(kPoolMutex) {
                    return task.waitsForStream == nullptr || mustGiveUp(pool, task);
                });
                if (mustGiveUp(pool, task)) {
                    giveUp(worker);
                }
            }
            return true;
        }
        if (task.unsettledBelow == 0) {
            return false;
        }
        publishCurrent(worker);
        park(worker, lock, [&]() KALDREX_REQUIRES(kPoolMutex) {
            return mustGiveUp(pool, task) || task.unsettledBelow == 0 ||
                   (!pool.sequential && pool.taskCount < kTaskWindow);
        });
    }
}

bool spliceInclude(void* owner, std::string_view path, const IncludeChainLink& includer,
                   const IncludeSite& site) {
    Worker& worker = workerOf(owner);
    if (worker.windingDown) {
        return true;  // the scan is winding down; nothing is opened any more
    }
    std::unique_ptr<Task> child;
    IncludedTask made = newIncludedTask(worker, path, includer, site, true, child);
    if (made == IncludedTask::kNoMemory) {
        PoolLock lock(worker.pool->mutex);
        if (!settleShortage(worker, lock)) {
            return true;  // given up: the scan stops
        }
        lock.unlock();
        // Alone now, with every task this one leads to committed: the file may be scanned
        // where it stands, which meets the shortage if it is real.
        made = newIncludedTask(worker, path, includer, site, false, child);
        if (made != IncludedTask::kMade) {
            return false;
        }
    }
    if (made == IncludedTask::kSmall) {
        return false;
    }
    return recordIncludedTask(worker, std::move(child));
}

// A task for part `part` of the big file whose task is `whole`; null when there is no memory.
std::unique_ptr<Task> newPartTask(Task& whole, FileParts& parts, std::size_t part) {
    std::unique_ptr<Task> task = newNothrow<Task>();
    if (!task) {
        return nullptr;
    }
    task->path = whole.path;
    task->parent = &whole;
    task->partOf = &parts;
    task->part = part;
    // The files around it are those around the whole file, which outlives its parts.
    task->outerChain = whole.outerChain;
    task->includedAt = whole.includedAt;
    return task;
}

// The tasks of every part of `parts`, or false when there is no memory for one.
bool newPartTasks(Task& whole, FileParts& parts, std::unique_ptr<Task>* made) {
    for (std::size_t part = 0; part < parts.count; ++part) {
        made[part] = newPartTask(whole, parts, part);
        if (!made[part]) {
            return false;
        }
    }
    return true;
}

bool scanInParts(void* owner, int fd, const FileId& id, std::string_view path, std::uint64_t size) {
    Worker& worker = workerOf(owner);
    ScanPool& pool = *worker.pool;
    if (worker.windingDown || !cutsIntoParts(pool.policy, size)) {
        return false;
    }
    std::unique_ptr<FileParts> parts = cutIntoParts(fd, id, path, size);
    if (!parts) {
        return false;
    }
    const std::unique_ptr<std::unique_ptr<Task>[]> made =
        newNothrowArray<std::unique_ptr<Task>>(parts->count);
    if (!made || !newPartTasks(*worker.task, *parts, made.get())) {
        return false;
    }
    sealOutput(worker);
    const std::size_t entry = kEntryWord + kTaskAddressSize;
    if (!ensureRoom(worker, parts->count * entry)) {
        return false;
    }
    PoolLock lock(pool.mutex);
    if (mustGiveUp(pool, *worker.task)) {
        giveUp(worker);
        return false;
    }
    if (pool.sequential || pool.taskCount + parts->count > kTaskWindow) {
        return false;
    }
    Task& whole = *worker.task;
    for (std::size_t part = 0; part < parts->count; ++part) {
        Task* const spliced = made[part].release();
        parts->tasks[part] = spliced;
        recordSplice(worker, spliced);
    }
    ++pool.figures.filesCut;
    pool.figures.parts += static_cast<std::uint32_t>(parts->count);
    worker.splices += parts->count;
    whole.parts = std::move(parts);
    wakeIdleWorkers(pool, true);
    return true;
}

// Sums the part up unless the part after it can do without, then waits until its entry is
// known; false when the scan has to stop instead.
bool awaitPartEntry(Worker& worker, Task& task, ScanPoint& entry) {
    ScanPool& pool = *worker.pool;
    FileParts& parts = *task.partOf;
    FilePart& part = parts.parts[task.part];
    PoolLock lock(pool.mutex);
    const bool summarize = !part.summaryTaken && wantsSummary(parts, task.part);
    part.summaryTaken = part.summaryTaken || summarize;
    if (summarize) {
        lock.unlock();
        ChunkSummary summary;
        const bool summed = summarizeChunk(parts.file.fd, partRange(parts, task.part),
                                           worker.context.readBlockSize, summary);
        lock.relock();
        // Without a summary (no memory, or a failed read) the next part waits for this scan.
        if (summed && noteSummary(parts, task.part, summary)) {
            wakeParkedWorkers(pool);
        }
    }
    if (!part.entryKnown && !mustGiveUp(pool, task)) {
        park(worker, lock, [&]() KALDREX_REQUIRES(kPoolMutex) {
            return part.entryKnown || mustGiveUp(pool, task);
        });
    }
    if (mustGiveUp(pool, task)) {
        giveUp(worker);
        return false;
    }
    entry = part.entry;
    return true;
}

void scanPartAhead(Worker& worker, Task& task) {
    FileParts& parts = *task.partOf;
    // The file is open: every open of this scan is of an included file.
    worker.openedTaskFile = true;
    ScanPoint entry;
    if (!awaitPartEntry(worker, task, entry)) {
        return;
    }
    enterTaskChain(worker.context, task);
    ScanEnd end;
    const bool scanned =
        scanFileChunk(worker.context, parts.file, partRange(parts, task.part), entry, end);
    ScanPool& pool = *worker.pool;
    PoolLock lock(pool.mutex);
    if (!scanned) {
        giveUp(worker);  // no memory: the committer scans it at its turn
        return;
    }
    if (worker.windingDown) {
        return;
    }
    if (noteScanEnd(parts, task.part, end)) {
        wakeParkedWorkers(pool);
    }
    if (end.readFailed) {
        givePartsUpBehind(pool, parts, task.part);
    }
}

// Settles the task's state once its scan is over: a cancelled one's record is dropped and it
// goes to its turn.
void finishTask(Worker& worker) KALDREX_REQUIRES(kPoolMutex) {
    ScanPool& pool = *worker.pool;
    Task& task = *worker.task;
    if (worker.windingDown && task.state == TaskState::kScanning) {
        setTaskState(pool, task, TaskState::kCancelled);
    }
    const bool dropped = task.state == TaskState::kCancelled;
    if (dropped) {
        if (worker.current != nullptr) {
            recycleBlock(pool, worker.current, worker.index);
            worker.current = nullptr;
        }
        dropRecord(pool, task);
        setTaskState(pool, task, TaskState::kAtItsTurn);
        ++pool.figures.recordsDropped;
    } else {
        publishCurrent(worker);
        setTaskState(
            pool, task,
            task.state == TaskState::kStreaming ? TaskState::kReplaying : TaskState::kFinished);
        ++pool.figures.scannedAhead;
    }
    setWorkerState(pool, worker.index, WorkerState::kIdle);
    worker.task = nullptr;
    if (pool.head == &task || dropped) {
        wakeCommitter(pool);
    }
    if (pool.sequential) {
        wakeAll(pool);
    }
}

}  // namespace

void prepareWorker(Worker& worker, ScanPool& pool, unsigned index, const RunContext& run) {
    worker.pool = &pool;
    worker.index = index;
    RunContext& context = worker.context;
    context.options = run.options;
    context.readBlockSize = std::min(run.readBlockSize, kWorkerReadBlockSize);
    context.hasOutputId = run.hasOutputId;
    context.outputId = run.outputId;
    // A console sees every write on its own, so each write is an entry of its own too.
    context.output.flushEachWrite = run.output.flushEachWrite;
    context.output.target = FlushTarget{&worker, flushIntoRecord};
    context.hooks = ScanHooks{&worker,       takeMessage,   takeEvent,  openAhead,
                              retryShortage, spliceInclude, scanInParts};
}

void enterTaskChain(RunContext& context, const Task& task) {
    context.outerChain = task.outerChain;
    context.includedAt = task.includedAt;
}

void scanTaskAhead(Worker& worker, Task& task, PoolLock& lock) {
    worker.task = &task;
    worker.current = nullptr;
    worker.regionAt = kNoRegion;
    worker.windingDown = false;
    worker.splices = 0;
    worker.openedTaskFile = false;
    worker.lastLookedAtPath[0] = '\0';
    worker.blocksStarted = 0;
    worker.deepestOpened = 0;
    // Every scan records an event at once: its first block comes in the round of the lock in
    // which the task was taken, and the round the event would take is saved.
    if (!overBudget(*worker.pool, worker, kRecordBudget - kRecordBlockSize)) {
        static_cast<void>(holdNewBlock(worker, 0));  // without one, the first entry starts it
    }
    unlockPool(lock);
    OutputSink& sink = worker.context.output;
    sink.writeFailed = false;
    sink.region = nullptr;
    sink.capacity = 0;
    sink.used = 0;
    if (task.partOf != nullptr) {
        scanPartAhead(worker, task);
    } else {
        enterTaskChain(worker.context, task);
        scanSourceFile(worker.context, task.path);
    }
    sealOutput(worker);
    // The levels of a deep chain, freed, would stay with this thread.
    if (worker.deepestOpened > kMostDepthAhead) {
        returnFreedMemory();
    }
    relockPool(lock);
    finishTask(worker);
}

}  // namespace kaldrex
