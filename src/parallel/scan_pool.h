// SPDX-License-Identifier: MIT
// The parallel engine's shared state, and the rules every thread of it keeps.
//
// Tasks. A task is one file scanned on its own: a top-level input, or a file named by an
// $include that a scan met (at any level of its chain) and that is a regular file of at least
// kSpliceMinBytes, a FIFO, a device or a file that reports no bytes; the scan then goes on past
// the statement, and its record holds a splice where the included file's record goes. The
// tasks of the run form one list in commit order, the order in which a run with one thread
// scans them: a task's included tasks follow it, each with its own, before anything that
// follows the task. The list holds at most kTaskWindow tasks; an $include met when it is full,
// or of a smaller file, is scanned where it stands by the scan that met it. Every task's file
// is looked at (regular with bytes, reporting no bytes, or a stream) before anything behind it
// is read: an included one by the scan that met it, an input by the committer as it appends
// it, or, with more than kMostWorkersBesideScanningCommitter workers, by the worker that takes
// it; behind an input still being looked at, workers only look at further inputs. An included
// FIFO or device is known only once a scan meets its $include, when files behind it may have
// been read ahead: when it is opened at the head, the run goes sequential if anything behind
// the head has been read, so that all of it is read again after the stream is drained.
//
// Parts. A regular file of kChunkedFileSize bytes or more that a task begins with is cut
// behind line feeds into parts (at most kMostParts), each a task of its own spliced into the
// file's task in file order. A worker that takes a part sums it up (its end state for each
// state at its start, and its pieces), then waits until the part's entry (state and line
// number) is known from the summaries or scans of the parts before it, and scans it from
// there. Part 0's entry is known at once, and the head's always is, so the waits end. A read
// that fails in a part ends the file there, as with one thread: later parts are given up
// and scan nothing at their turn.
//
// Task states. kWaiting: nobody has it. kScanning: one worker scans it. kFinished: scanned
// whole, its record waits for its turn. kAtItsTurn: the committer scans it itself when the
// output reaches it (a FIFO, device or file that reports no bytes; a task given up after a
// shortage; a head nobody has taken that is small, or that the committer needs while every
// worker is busy or while it has only one worker; the one task nobody has taken that the
// committer keeps for itself while a worker scans the head). A task moves forward only,
// except that a task not yet replayed may be given up to kAtItsTurn.
//
// Who touches what. Only the committer (the thread that called scanInputs) writes to the
// real output and to standard error, opens and reads FIFOs, devices and files that report no
// bytes, and counts into the run's RunContext. A worker writes only into the record of the
// task it scans, through its own OutputSink (whose flush target is that record) and its own
// hooks. Every field of ScanPool and of a Task but its record's contents is guarded by the
// pool's mutex; a block, once published to its task, is read only by the committer.
//
// What a thread may hold. A worker: the files of the one task it scans (one open file, or a
// chain of them when an $include is scanned where it stands), a reader buffer of at most
// kWorkerReadBlockSize per file, and record blocks up to kRecordBudget (the head's worker:
// up to kRecordBudget of the head's blocks not yet replayed). It never waits for anything
// but the pool's condition variables and regular files. The committer holds what a run with
// one thread holds, and blocks of the record it replays.
//
// Shortages. When any scan meets a shortage of descriptors or memory, the run goes
// sequential from the committed point: no worker takes a task any more, every task whose
// record has not begun to be replayed is given up to its turn and its record dropped, idle
// workers end and are joined, and the rest is scanned by the committer at its turn. A task
// whose record has begun to be replayed cannot be given up: its worker waits until every
// other worker has stopped and its task is at the head, and tries again; a second shortage
// is then real and is reported as one thread would report it.
//
// Memory bound, beyond what one thread needs:
//   workers x (kRecordBudget + kRecordBlockSize + kWorkerReadBlockSize x files open per worker
//              + masks of 8 KiB) + tasks x (136 B + path + a copy of its chain)
//   = 7 x (1 MiB + 64 KiB + 64 KiB + 8 KiB) + 4096 x ~300 B, about 9.5 MiB at 8 threads (the
// committer is the eighth),
// plus, along a chain of spliced tasks, the block that holds each splice (4 or 64 KiB a level,
// where one thread holds a reader buffer a level). Worker stacks reserve 1 MiB of address
// space each and touch a few KiB.
// A file in parts adds no buffer: its parts are tasks of the window, each worker reads one
// part at a time through its own reader, and the parts' states take ~60 B each.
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
// An included regular file smaller than this is scanned where its $include stands: a task
// costs a few wakeups and lock rounds (tens of microseconds), which a 2000-deep chain of small
// files pays per file; 16 KiB take about as long to scan.
inline constexpr std::uint64_t kSpliceMinBytes = std::uint64_t{16} * 1024;
// Workers it takes for a big file to be scanned in parts: one worker beside the committer
// gains nothing from parts, whose summing up costs 0.7 of a scan.
inline constexpr std::size_t kLeastPartWorkers = 2;
// Up to this many workers, the committer keeps a task for its own turn while it waits for the
// head (parallel_scan.cc); beyond, replaying keeps it busy enough.
inline constexpr std::size_t kMostWorkersBesideScanningCommitter = 3;
// Included files deeper than this in their chain are not scanned by a worker of their own
// but by the committer at their turn, where they stand with every file below them: a chain
// gains nothing from a task a level, whose costs grow with its depth (a 4000-deep chain of
// 18 KB files took 2.6 times as long at eight threads as with one, and 12 KB more a level),
// while a tree that gains from splicing is wide and seldom deeper than a few levels.
inline constexpr std::uint32_t kMostSplicedDepth = 16;
// Descriptors made room for before the workers start: include chains this deep open no more
// once threads run, and the table's 64 KiB stay small beside the run.
inline constexpr std::size_t kReservedDescriptors = 8192;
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
    Task* first KALDREX_GUARDED_BY(kPoolMutex) = nullptr;  // the list in commit order
    Task* last KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    std::size_t taskCount KALDREX_GUARDED_BY(kPoolMutex) = 0;
    // The task whose record the committer replays now, or scans at its turn.
    Task* head KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    // No task is taken any more: a shortage was met, or an included stream opened.
    bool sequential KALDREX_GUARDED_BY(kPoolMutex) = false;
    bool stopping KALDREX_GUARDED_BY(kPoolMutex) = false;
    SequentialCause sequentialCause KALDREX_GUARDED_BY(kPoolMutex) = SequentialCause::kNone;
    EngineFigures figures KALDREX_GUARDED_BY(kPoolMutex);
    // sequential or stopping, for a look without the lock; written with the lock held.
    std::atomic<bool> yielding = false;
    // Replayed blocks kept for reuse, by size.
    RecordBlock* freeFirstBlocks KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    RecordBlock* freeBlocks KALDREX_GUARDED_BY(kPoolMutex) = nullptr;
    // Set before the workers start, read by all without the lock.
    std::size_t workerCount = 0;
    // A run with one thread holds every file of an include chain open: an open deeper than
    // the descriptors it had room for fails here too, though a spliced task holds fewer.
    // Under a memory limit nothing is spliced, as a spliced chain holds less memory than one
    // thread's and could read more.
    std::size_t descriptorRoom = SIZE_MAX;
    // Inputs are looked at by the workers that take them, not by the committer.
    bool workersLookAtInputs = false;
    bool spliceIncludes = true;
};

}  // namespace kaldrex
