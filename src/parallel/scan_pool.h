// SPDX-License-Identifier: MIT
// The parallel engine's shared state, and the rules every thread of it keeps.
//
// Terms. The committer is the thread that called scanInputs; the workers are the threads it
// starts. A task is one file scanned on its own: a top-level input, a part of a big file, or
// a file named by an $include that a scan met and that is a regular file of at least
// kSpliceMinBytes, a FIFO, a device or a file that reports no bytes. The included file's
// task is spliced into the record of the scan that met the statement, which goes on past it.
// The tasks form one list in commit order, the order in which a run with one thread scans
// them: a task's spliced tasks follow it, each with its own, before anything that follows the
// task. The head is the task whose record the committer replays, or that it scans itself, now;
// the tasks before it in the list are those it is spliced into, whose records the committer
// has replayed up to the splice (the committed point). A task's file is looked at when its
// kind and size are known (ReadTiming): an included one by the scan that met it, an input by
// the committer as it appends it or, from kLeastWorkersForLooking workers on, by the worker
// that takes it. A task is replayed once the committer has taken a
// block of its record: from then on it cannot be given up.
//
// Task states and moves (setTaskState makes every move and, in builds made to find faults,
// stops at one the table does not allow):
//   kUnlooked  -> kLooking   a worker takes it to look at its file
//              -> kAtItsTurn the run went sequential, or the committer needs it now
//   kLooking   -> kScanning  looked at, regular, nothing before it may be a stream: scanned
//              -> kWaiting   looked at, regular, but behind an input still being looked at
//              -> kAtItsTurn a stream, no memory to look, or the run went sequential
//   kWaiting   -> kScanning  a worker takes it
//              -> kAtItsTurn the committer takes it (small, or every worker busy), keeps it
//                            for itself, or the run went sequential, or its file ended
//   kScanning  -> kStreaming the committer took its first block
//              -> kFinished  its scan is over
//              -> kCancelled given up: the run went sequential, its file ended before it,
//                            the task it was spliced into is scanned at its turn, or its worker
//                            met what must be read at its turn
//   kCancelled -> kAtItsTurn its worker let go: its record is dropped
//   kFinished  -> kReplaying the committer took its blocks
//              -> kAtItsTurn given up before its replay: its record is dropped
//   kStreaming -> kReplaying its scan is over
// A task leaves the list, after the committer has committed it, from kAtItsTurn, kFinished
// (no blocks) or kReplaying; never while a worker holds it (kLooking, kScanning, kCancelled,
// kStreaming). The tasks it is spliced into count it in unsettledBelow until its scan is over
// (kFinished, kReplaying) or it leaves the list.
//
// Worker states (setWorkerState, likewise; workersIn counts them): kNotStarted -> kIdle before
// its thread starts (back if it cannot start); kIdle <-> kScanning as it takes a task and
// finishes it; kScanning <-> kParked while it waits in the pool inside a scan; kIdle ->
// kEnded when the run stops or goes sequential, or once no task can come for a worker any
// more; kEnded -> kJoined once the committer joined it.
//
// Workers end early. No task can come for a worker once every input is in the list, no task
// in it is one that nobody has (kUnlooked, kWaiting), and no worker scans or is parked: only
// a worker's scan splices or cuts tasks, and a task the committer holds, or that waits for its
// turn, never becomes one a worker may take. An idle worker that finds this ends, and wakes
// the others, which find the same. A process with threads pays more for each of its system
// calls, and the committer, scanning a chain at its turn, makes one or more a file: three
// 5000-deep chains of small files took 1.07 times as long with seven workers idle beside it as
// with one thread.
//
// Reading past a stream. Nothing behind a FIFO or device in commit order is read before it is
// drained, since its writer may change any file meanwhile. An input that is a stream is looked
// at before anything behind it is read, and workers take nothing behind it until it leaves the
// list. An included one is known only once a scan meets its $include: a scan whose task leads
// to tasks whose scan is not over opens no file behind them, it splices the file (small ones
// too) or waits; the scan that meets the stream's $include waits until it is drained; and when
// the committer opens an included stream, the run goes sequential, which gives up everything
// not yet replayed to be read again at its turn.
//
// Parts. A regular file of kChunkedFileSize bytes or more that a task begins with is cut
// behind line feeds into parts (at most kMostParts), each a task spliced into the file's task.
// A worker that takes a part sums it up (its end state for each state at its start, and its
// pieces), then waits until the part's entry (state and line number) is known from the
// summaries or scans of the parts before it, and scans it from there. Part 0's entry is known
// at once, and the head's always is, so the waits end. A read that fails in a part ends the
// file there, as with one thread: later parts are given up and scan nothing at their turn.
//
// Who touches what. Only the committer writes to the real output and to standard error, opens
// and reads FIFOs, devices and files that report no bytes, and counts into the run's
// RunContext. A worker writes only into the record of the task it scans, through its own
// OutputSink (whose flush target is that record) and its own hooks. Each shared field names
// its owner for Clang's thread-safety analysis: kPoolMutex (the pool's mutex), kCommitter
// (the committer alone), set before the workers start (no name), or atomic. A block, once
// published to its task, is read only by the committer.
//
// Waits and wakeups. The pool's mutex is held for a few hundred nanoseconds at a time.
//   committerWake: the committer, for the head's next blocks, for a task it waits on to be let
//     go, and for workers to end. Woken by publishBlock (every kCommitterWakeBlocks blocks of
//     the head), announceSplice (a splice of the head's, published at once while the
//     committer sleeps), finishTask (the head's, or a dropped task), park (the head's worker), a
//     worker's end, lookAtTakenInput and wakeAll, each of which counts in committerCalls.
//     Before it sleeps the committer spins without the lock for up to kCommitterSpin,
//     watching committerCalls, and returns to recheck (committerWait); a spin that saw
//     nothing makes its next wait a sleep.
//   workersWake: idle workers, for a task to take. Woken when tasks are appended or spliced,
//     when a looked-at input or a committed task lets more be taken, by a worker that ends as
//     no task can come for it, and by wakeAll.
//   workerWake[w]: worker w, parked inside a scan until its predicate holds: budget freed
//     (recycleBlock), the head reached (makeHead), a stream drained (retireTask), a part's
//     entry known or a spliced task's scan over (wakeParkedWorkers), or a shortage settled
//     (others ended and joined). wakeWorker wakes it only while it is parked.
// Every wait rechecks its predicate, and wakeAll (a stop, or the run going sequential) wakes
// every waiter, which makes any predicate that names mustGiveUp true.
//
// Shortages. When a worker runs short of descriptors or memory, nothing of it is reported: a
// task not yet replayed is given up to its turn, and the run goes sequential: no worker takes
// a task any more, every task not yet replayed is given up, idle workers end and are joined,
// and the committer scans the rest at its turn. A replayed task's worker waits until its task
// is the head with its blocks replayed and every other worker but those of the tasks it is
// spliced into has ended and been joined (they hold only files that one thread holds open
// there too), and the files of the tasks behind it that were cut into parts are closed
// (closeFilesBehindHead: each is opened again at its turn), then tries again; what it meets
// then, one thread meets. The committer's own shortage waits the same way before it tries
// again, and only then reports. Under a limit on
// the address space (ulimit -v) the run is not threaded at all (runEngine): a worker's stack
// and the engine's own blocks come out of the same room, so a threaded run would run out a
// few files earlier or later in a deep chain than one thread (a 4000-deep chain of 26 KB
// files under 70000 KiB: c2412 to c2458 at eight threads, c2453 with one).
//
// Memory beyond what one thread holds, at most, with w workers:
//   w x (kRecordBudget + kRecordBlockSize + masks (sizeof(BlockMasks), under 7 KiB) and a
//        reader buffer of kWorkerReadBlockSize for each file its scan holds open)
//   + w x kMostDepthAhead x (a level of its chain, about 1.4 KB once it waits)
//   + tasks x (sizeof(Task) <= kTaskBytes, its path, and a copy of its chain of at most
//        kMostSplicedDepth or kMostDepthAhead links of sizeof(IncludeChainLink))
//   = 7 x (1 MiB + 64 KiB + 7 KiB + 64 KiB a file) + 7 x 16 x 1.4 KB
//     + 4096 x (256 B + path + 512 B), about 12 MiB at 8 threads with one file open per
//     worker.
// A worker holds its task's file and those it scans where they stand, at most
// kMostDepthAhead deep in its task's own chain: an $include met that deep is left to the
// committer at its turn, with every file below it, and where nothing is spliced the scan
// waits before such an open until its task is the head, whose chain is the one that a run
// with one thread holds there. A spliced chain is at most kMostSplicedDepth tasks deep,
// below which the committer likewise scans the chain itself. A worker that waited to go
// deeper, and one that went deeper, give the pages of freed memory back (returnFreedMemory):
// the allocator keeps them per thread, and the chain that another thread freed before would
// stay beside this one. Worker stacks are 1 MiB of address space each, unmapped once joined. A
// file in parts adds no buffer: each worker reads one part at a time through its own
// reader, and the parts' states take sizeof(FilePart) each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/run_context.h"
#include "parallel/file_parts.h"
#include "parallel/pool_lock.h"
#include "parallel/scan_policy.h"
#include "parallel/thread_count.h"
#include "platform/platform.h"

namespace kaldrex {

// A task's record: entries back to back in blocks, each a 32-bit word (length times four plus
// its kind) and that many bytes.
enum class EntryKind : std::uint32_t {
    kOutput = 0,   // output text as the output stores it, line feeds as CR LF
    kMessage = 1,  // a message in its written form
    kEvent = 2,    // a ScanEvent byte, and the path of a file opened
    kSplice = 3,   // the address of the included task whose record goes here
};
inline constexpr std::size_t kEntryWord = sizeof(std::uint32_t);
// A splice entry holds the included task's address.
inline constexpr std::size_t kTaskAddressSize = sizeof(std::uintptr_t);
static_assert(sizeof(void*) == kTaskAddressSize, "an address fits a splice entry");

struct RecordBlock {
    RecordBlock* next = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::unique_ptr<char[]> bytes;
};

// A task's first block is small, since most files of a tree write little; a task that writes
// more gets blocks of the full size. 64 KiB blocks take one lock per 64 KiB of output; 4 KiB
// first blocks keep a worker that finished many small files from waiting for budget.
inline constexpr std::size_t kFirstBlockSize = std::size_t{4} * 1024;
inline constexpr std::size_t kRecordBlockSize = std::size_t{64} * 1024;
// Record bytes a worker holds not yet replayed, before it waits: enough to run ahead over
// several ordinary files, small enough that eight workers stay within the memory bound.
inline constexpr std::size_t kRecordBudget = std::size_t{1} << 20;
// Published blocks of the head that wake a waiting committer; fewer wait for the end of the
// task or for its worker to wait.
inline constexpr std::size_t kCommitterWakeBlocks = 4;
// The most tasks alive at once: enough for a 2000-deep include chain, each task a few hundred
// bytes.
inline constexpr std::size_t kTaskWindow = 4096;
// Descriptors made room for before the workers start: include chains this deep open no more
// once threads run (a 16,000-deep chain took 1.13 times as long at eight threads as with one
// while the table grew past 8192 with the workers running), and the table's 256 KiB of
// kernel memory stay small beside the run.
inline constexpr std::size_t kReservedDescriptors = 32768;
// Several workers read at once: each reads in blocks of at most 64 KiB, so that their
// buffers and records together stay within the memory bound.
inline constexpr std::size_t kWorkerReadBlockSize = std::size_t{64} * 1024;

// The most workers a run starts: one thread of the most it may ask for is the committer.
inline constexpr unsigned kMostWorkers = kMaxScanThreads - 1;

// A task's one state; the table of the moves between them is at the top of this file, and
// setTaskState makes every move.
enum class TaskState : std::uint8_t {
    kUnlooked,   // an input whose file nobody has looked at yet
    kLooking,    // an input whose file a worker looks at
    kWaiting,    // looked at; nobody has it
    kScanning,   // a worker scans it ahead of its turn; nothing of it is replayed yet
    kCancelled,  // a worker scans it but must stop: its record is dropped at the stop
    kFinished,   // scanned whole ahead; its record waits for its turn
    kAtItsTurn,  // the committer scans it itself at its turn
    kStreaming,  // the committer replays its record while its worker still scans it
    kReplaying,  // the committer replays its record, scanned whole
};
inline constexpr std::size_t kTaskStates = 9;

// A worker's one state; setWorkerState makes every move and keeps the count of each.
enum class WorkerState : std::uint8_t {
    kNotStarted,
    kIdle,      // waits for a task
    kScanning,  // scans a task
    kParked,    // has a task and waits in the pool, on its own condition variable
    kEnded,     // its thread has returned; the committer has yet to join it
    kJoined,
};
inline constexpr std::size_t kWorkerStates = 6;

// Why a run went sequential.
enum class SequentialCause : std::uint8_t {
    kNone,
    kStream,    // an included FIFO or device was opened: what is behind it is read again
    kShortage,  // a scan ran out of descriptors or memory
};

// What the engine did in a run, for KALDREX_ENGINE_REPORT and the tests that show which way
// a run went.
struct EngineFigures {
    std::uint32_t workersStarted = 0;
    std::uint32_t scannedAhead = 0;   // tasks a worker scanned whole, not given up
    std::uint32_t scannedAtTurn = 0;  // tasks the committer scanned at their turn
    std::uint32_t splices = 0;        // included files made tasks of their own
    std::uint32_t filesCut = 0;
    std::uint32_t parts = 0;
    std::uint32_t recordsDropped = 0;  // tasks given up after a worker had begun them
    std::uint32_t endedEarly = 0;      // workers ended as no task could come for them
};

// A task's fields are set before it enters the list and read-only after, unless they say
// who guards them.
struct Task {
    Task* previous KALDREX_GUARDED_BY(kPoolMutex) = nullptr;  // in commit order
    Task* next KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    Task* parent = nullptr;  // the task whose scan met its $include; null for an input
    // The last task of the list that this one leads to.
    Task* lastDescendant KALDREX_GUARDED_BY(kPoolMutex) = this;
    std::unique_ptr<char[]> pathText;  // an included task's own copy of its path
    std::string_view path;             // as written, trailing comma and all
    // The files open around it in a run with one thread, innermost first: copies of the
    // including scan's own files, then the chain around the including task.
    std::unique_ptr<IncludeChainLink[]> outerLinks;
    const IncludeChainLink* outerChain = nullptr;
    // Where its $include stands, for the warnings that name it; the display name is the
    // task's own copy, made only when warnings are on.
    std::unique_ptr<char[]> includerNameText;
    IncludeSite includedAt;
    TaskState state KALDREX_GUARDED_BY(kPoolMutex) = TaskState::kWaiting;
    // How its file may be read and its size when it was looked at: before it entered the
    // list, or by the worker that took it to look (kLooking).
    ReadTiming timing KALDREX_GUARDED_BY(kPoolMutex) = ReadTiming::kAnyTime;
    std::uint64_t size KALDREX_GUARDED_BY(kPoolMutex) = 0;
    // The first input only: a small file whose $include lines make it worth a worker's scan.
    bool includesSeveral = false;
    // The first input only: a file big enough to be cut that gives one part only.
    bool cannotBeCut = false;
    // The worker that scans it, or did: its blocks count against that worker's budget.
    unsigned worker KALDREX_GUARDED_BY(kPoolMutex) = 0;
    // Published, not yet replayed, oldest first.
    RecordBlock* firstBlock KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    RecordBlock* lastBlock KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    std::size_t pendingBlocks KALDREX_GUARDED_BY(kPoolMutex) = 0;
    // Tasks it leads to whose scan is not over: while there are any, its scan opens no file
    // behind them (any of them may yet meet a FIFO or device), it splices the file instead.
    std::uint32_t unsettledBelow KALDREX_GUARDED_BY(kPoolMutex) = 0;
    // Its worker could not record it to its end after its replay had begun: the output is
    // incomplete from there, which the committer reports as a failed write.
    bool recordCut KALDREX_GUARDED_BY(kPoolMutex) = false;
    // Its worker waits until the committer has drained the FIFO or device that it includes.
    Task* waitsForStream KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    // The blocks the committer replays, chained oldest first, and where in the first, while
    // a spliced task goes first.
    RecordBlock* replaying KALDREX_GUARDED_BY(kCommitter) = nullptr;
    std::size_t replayAt KALDREX_GUARDED_BY(kCommitter) = 0;
    // Once it has left the list: the next of the tasks the committer is yet to free.
    Task* retiredNext KALDREX_GUARDED_BY(kCommitter) = nullptr;
    // A big file's task whose parts are tasks of their own holds them, and closes the file
    // when it leaves the list, after them; each part's task points at them.
    std::unique_ptr<FileParts> parts KALDREX_GUARDED_BY(kPoolMutex);
    FileParts* partOf = nullptr;
    std::size_t part = 0;
};

// The size of a task that the memory bound above counts.
inline constexpr std::size_t kTaskBytes = 256;
static_assert(sizeof(Task) <= kTaskBytes, "the memory bound counts a task at kTaskBytes");
static_assert(sizeof(IncludeChainLink) <= 32, "a chain copy is 32 B a link");

// Whether the committer has begun to replay `task`'s record, so that it can no longer be
// given up.
inline bool replayBegun(TaskState state) {
    return state == TaskState::kStreaming || state == TaskState::kReplaying;
}
// Whether a worker holds the task.
inline bool heldByAWorker(TaskState state) {
    return state == TaskState::kLooking || state == TaskState::kScanning ||
           state == TaskState::kCancelled || state == TaskState::kStreaming;
}
// Whether the task's own scan is over, as the tasks it is spliced into count it.
inline bool scanOver(TaskState state) {
    return state == TaskState::kFinished || state == TaskState::kReplaying;
}

// What the committer and the workers share.
struct ScanPool {
    std::mutex mutex;
    // The committer waits for the head's blocks and for workers to stop; idle workers wait
    // for a task; each worker waits on its own for room, for its turn and for a stream to be
    // drained, so a replayed block or a new head wakes only the worker it concerns.
    std::condition_variable committerWake;
    std::condition_variable workersWake;
    std::unique_ptr<std::condition_variable[]> workerWake;
    // Per worker: its state, and its blocks not yet replayed.
    WorkerState workerStates[kMostWorkers] KALDREX_GUARDED_BY(kPoolMutex) = {};
    std::size_t bytesHeld[kMostWorkers] KALDREX_GUARDED_BY(kPoolMutex) = {};
    // How many workers are in each state; only setWorkerState changes it.
    unsigned workersIn[kWorkerStates] KALDREX_GUARDED_BY(kPoolMutex) = {};
    bool committerWaiting KALDREX_GUARDED_BY(kPoolMutex) = false;
    // Counts every wakeup meant for the committer, so that it can spin for one without the
    // lock before it sleeps (committerWait).
    std::atomic<std::uint32_t> committerCalls{0};
    // The committer's last wait was a spin that saw nothing: its next one sleeps.
    bool committerSpun KALDREX_GUARDED_BY(kPoolMutex) = false;
    Task* first KALDREX_GUARDED_BY(kPoolMutex) = nullptr;  // the list in commit order
    Task* last KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    std::size_t taskCount KALDREX_GUARDED_BY(kPoolMutex) = 0;
    // Tasks in the list that a worker may yet take (kUnlooked, kWaiting); only setTaskState,
    // appendTask, insertChild and unlinkTask change it.
    std::size_t tasksNobodyHas KALDREX_GUARDED_BY(kPoolMutex) = 0;
    // Every input has its task in the list: no more come.
    bool inputsAllAppended KALDREX_GUARDED_BY(kPoolMutex) = false;
    // The task whose record the committer replays now, or scans at its turn.
    Task* head KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    // No task is taken any more: a shortage was met, or an included stream opened.
    bool sequential KALDREX_GUARDED_BY(kPoolMutex) = false;
    bool stopping KALDREX_GUARDED_BY(kPoolMutex) = false;
    SequentialCause sequentialCause KALDREX_GUARDED_BY(kPoolMutex) = SequentialCause::kNone;
    EngineFigures figures KALDREX_GUARDED_BY(kPoolMutex);
    // The run is sequential or stopping, or a task may be cancelled: a scan then looks, under
    // the lock, whether it is to stop. Read without the lock; written with it held.
    std::atomic<bool> anyScanMayStop = false;
    // Replayed blocks kept for reuse, by size.
    RecordBlock* freeFirstBlocks KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    RecordBlock* freeBlocks KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    // Set before the workers start, read by all without the lock.
    std::size_t workerCount = 0;
    // A run with one thread holds every file of an include chain open: an open deeper than
    // the descriptors it had room for fails here too, though a spliced task holds fewer.
    std::size_t descriptorRoom = SIZE_MAX;
    EnginePolicy policy;
};

}  // namespace kaldrex
