// SPDX-License-Identifier: MIT
// Who scans what: every choice the engine makes of where a file is scanned, each from one
// constant with the measurement behind it. The rest of the engine asks these functions and
// decides nothing of the kind itself. None of them changes what a run writes, only who
// writes it and when: the rules of scan_pool.h keep the bytes those of one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kaldrex {

// An included regular file smaller than this is scanned where its $include stands, by the
// scan that met it: a task costs a few wakeups and lock rounds (tens of microseconds), which a
// 2000-deep chain of small files pays per file; 16 KiB take about as long to scan.
inline constexpr std::uint64_t kSpliceMinBytes = std::uint64_t{16} * 1024;
// Included files deeper than this in their chain that would be spliced are scanned by the
// committer at their turn instead, with every file below them: a chain gains nothing from a
// task a level (a 4000-deep chain of 18 KB files took 2.6 times as long at eight threads as
// with one, and 12 KB more a level), while a tree that gains from splicing is wide and seldom
// deeper than a few levels.
inline constexpr std::uint32_t kMostSplicedDepth = 16;
// How deep a worker's scan goes in its task's own chain ahead of the task's turn. An $include
// met this deep is left to the committer at its turn, with every file below it; a file that
// would be scanned where it stands (a small one, or any when the task window is full) the scan
// opens only once its task is the head. Every chain a worker holds ahead is held beside the one
// that a run with one thread holds: a level of a chain of small files costs about 1.4 KB (its
// level, its path and its waiting buffer), and three 5000-deep chains took 25 MB at eight threads
// against 10 MB with one, where 16 levels leave them at 11.2 MB (26.6 MB against 26.4 MB at 16,000
// deep). Their deep part is then scanned at one thread's pace by the committer: eight threads
// took 1.03 to 1.09 times as long as one on them, where they had taken 0.65 with 2.4 times
// the memory. A tree wide enough to gain from threads is seldom more than a few levels deep.
// With 16, a task's copy of its chain is at most 16 links, as a spliced one's is.
inline constexpr std::uint32_t kMostDepthAhead = 16;
// A regular file of at least this many bytes that a worker's task begins with is cut into
// parts (see kChunkBytes in extract/file_chunks.h for their size). Summing a part up costs
// about 0.7 of its scan (BM_SummarizeChunk against BM_ScanSourceFile), so a part pays only
// where workers are free to take it. Measured at 8 threads on a shared 15-core machine: the
// 256 MiB bench file took 0.077 s in parts against 0.196 s whole; files of 3 to 12 MiB came out
// within 15 % of their whole scan either way. From 8 MiB a file has sixteen parts or more.
inline constexpr std::uint64_t kChunkedFileSize = std::uint64_t{8} << 20;
// Workers it takes for a big file to be cut: one worker beside the committer gains nothing
// from parts (at KALDREX_JOBS=2 the 256 MiB bench file took 0.218 s in parts, 0.184 s whole).
inline constexpr unsigned kLeastWorkersForParts = 2;
// A lone worker takes no file above this: it would fill the record it may hold ahead with the
// file and wait for its turn, and the committer then replay what it could have scanned as
// fast (eight big inputs with much output took 1.13 times as long at two threads on two
// cores as with one). It is the record budget of scan_pool.h.
inline constexpr std::uint64_t kLoneWorkerMostBytes = std::uint64_t{1} << 20;
// A head nobody has taken that is smaller than this the committer scans itself rather than
// wake a worker and wait for its record: a 2000-deep chain of small files took 1.3 times as
// long in a worker as in one thread.
inline constexpr std::uint64_t kCommitterHeadMostBytes = std::uint64_t{16} * 1024;
// With fewer workers than this, the committer scans any head nobody has taken itself, while
// its one worker goes on with the tasks after it: waiting for that worker would make two
// threads no faster than one.
inline constexpr unsigned kLeastWorkersToWaitFor = 2;
// Up to this many workers, the committer keeps the next task nobody has taken for its own
// turn while a worker scans the head, so that it scans while the workers do: otherwise one
// worker beside it would make two threads no faster than one. Beyond, replaying keeps it
// busy (a tree from one root took 1.13 times as long at 8 threads when it kept one).
inline constexpr unsigned kMostWorkersForKeeping = 3;
// The committer keeps no task above this for itself: a worker cuts a big one into parts, and
// while the committer scanned a long one the worker would fill its record with the task after
// it and wait.
inline constexpr std::uint64_t kKeptMostBytes = std::uint64_t{1} << 20;
// From this many workers on, the worker that takes an input looks at its file, which takes a
// path lookup a file off the committer (a tenth of its time on the tree at 8 threads).
inline constexpr unsigned kLeastWorkersForLooking = 4;
// The first input, when small, goes to a worker rather than the committer if it has this many
// $include lines in its first kFirstInputLookBytes: a root that reaches a tree, whose big
// files the worker makes tasks of while the committer would scan them one by one. A chain
// link includes one file.
inline constexpr std::size_t kRootIncludes = 2;
inline constexpr std::size_t kFirstInputLookBytes = std::size_t{16} * 1024;

// Unless KALDREX_JOBS asks for a count, a run of at most this many inputs, each a regular file
// smaller than kAloneMostBytes with no $include in it, runs on one thread: starting seven threads
// and ending them costs about half a millisecond, more than such files take to scan (three inputs
// of one line took 3 ms at eight threads against 2 ms with one). Their text is read once more to
// see that they include nothing, which costs a few microseconds a file.
inline constexpr std::size_t kAloneMostInputs = 32;
inline constexpr std::uint64_t kAloneMostBytes = std::uint64_t{16} * 1024;

// Whether a run of `inputs` inputs may run on one thread, as far as their count tells.
bool fewEnoughToRunAlone(std::size_t inputs);
// Whether an input, as looked at, may be one of them: a regular file smaller than
// kAloneMostBytes, or of a size not known, which reading it then tells. Its text must hold no
// $include besides, unless the run follows none.
bool smallEnoughToRunAlone(ReadTiming timing, std::uint64_t size);

// What a run allows, set before its workers start.
struct EnginePolicy {
    unsigned workers = 0;
    bool cutFiles = true;
    bool workersLookAtInputs = false;
    bool committerKeepsNext = false;
};
EnginePolicy policyFor(unsigned workers);

// How the file an $include names is scanned, from what looking at it told.
enum class IncludeWay : std::uint8_t {
    kWhereItStands,  // by the scan that met it
    kSpliced,        // as a task of its own, by any worker
    kAtItsTurn,      // as a task of its own, by the committer at its turn
};
// `includerDepth` is the depth of the file that includes it, `depthInTask` its depth in the
// task's own chain; `behindUnsettled` says that the scan that met it leads to tasks whose scan
// is not over, behind which it opens nothing.
IncludeWay wayForInclude(ReadTiming timing, std::uint64_t size, std::uint32_t includerDepth,
                         std::uint32_t depthInTask, bool behindUnsettled);

// Whether a worker's scan may open a file `depthInTask` files deep in its task's own chain
// now, its task being the head or not.
bool opensAtDepth(std::uint32_t depthInTask, bool taskIsHead);

// Whether the regular file of `size` bytes that a worker's task begins with is cut into parts.
bool cutsIntoParts(const EnginePolicy& policy, std::uint64_t size);

// Whether a task of `size` bytes, just spliced, is worth waking an idle worker for: a small
// one is taken by a worker that is running anyway, or scanned by the committer when its turn
// comes (committerScansHead), and a wakeup costs about what its scan does. On the bench root
// of 256 MiB, whose small includes are spliced behind tasks not yet scanned, eight threads
// took 1.14 times as long as before that rule with a wakeup for each, 1.11 without.
bool wakesAWorker(std::uint64_t size);

// Whether a worker may take a task of `size` bytes that nobody has.
bool workerMayTake(const EnginePolicy& policy, std::uint64_t size);

// What the committer knows of a task nobody has taken.
struct FreeTask {
    std::uint64_t size = 0;
    bool lookedAt = true;
    bool isPart = false;
    bool regular = true;       // read at any time
    bool rootOfATree = false;  // the first input, with kRootIncludes $include lines
    // The first input, big enough to be cut, but giving one part only (one long line).
    bool cannotBeCut = false;
};
// Whether the committer scans the head itself at its turn: it is small, no worker would take
// it, every worker is busy, or it is a big file that cannot be cut. Such a file gains nothing
// from a worker, which would scan it as fast while the committer waits to replay its record:
// the 256 MiB file of one line took 1.05 to 1.12 times as long at eight threads as with one,
// where the committer's own scan leaves a lone input's run without workers at all.
bool committerScansHead(const EnginePolicy& policy, const FreeTask& head, bool everyWorkerBusy);
// Whether the committer keeps a task after the head for its own turn while a worker scans the
// head.
bool committerKeeps(const EnginePolicy& policy, const FreeTask& task);

}  // namespace kaldrex
