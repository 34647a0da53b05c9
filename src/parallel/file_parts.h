// SPDX-License-Identifier: MIT
// A big file scanned in parts by several workers: its cuts, what is known of each part, and
// the resolution of each part's entry point (state and line number) in file order, from the
// summaries and scans of the parts before it. The pool's mutex guards all of it but the
// file, its path and its cuts, which are set before any part is scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "extract/file_chunks.h"
#include "extract/scan_point.h"
#include "extract/scan_source_file.h"
#include "parallel/pool_lock.h"

namespace kaldrex {

struct Task;

// The most parts of one file: each part is a task, and the tasks alive at once are few.
// Beyond 256 parts of kChunkBytes (128 MiB) the parts grow instead: 512 parts of 512 KiB
// gave the 256 MiB bench file no better time than 256 of 1 MiB.
inline constexpr std::size_t kMostParts = 256;

struct FilePart {
    bool summaryTaken KALDREX_GUARDED_BY(kPoolMutex) = false;  // a worker sums it up, or has
    bool summarized KALDREX_GUARDED_BY(kPoolMutex) = false;    // `summary` holds
    ChunkSummary summary KALDREX_GUARDED_BY(kPoolMutex);
    bool entryKnown KALDREX_GUARDED_BY(kPoolMutex) = false;  // `entry` holds
    ScanPoint entry KALDREX_GUARDED_BY(kPoolMutex);
    bool scanned KALDREX_GUARDED_BY(kPoolMutex) = false;  // its scan ended at `exit`
    ScanPoint exit KALDREX_GUARDED_BY(kPoolMutex);
};

struct FileParts {
    ChunkedFile file;  // its path a view into `pathText`
    std::unique_ptr<char[]> pathText;
    std::unique_ptr<std::uint64_t[]> cuts;
    std::size_t count = 0;
    std::unique_ptr<FilePart[]> parts;
    std::unique_ptr<Task*[]> tasks;  // the task of each part
    // Parts up to this one have their entries known.
    std::size_t resolved KALDREX_GUARDED_BY(kPoolMutex) = 0;
    // A read failed in this part, which ends the file there: no later part is scanned, and
    // what a later part recorded ahead is dropped. `count` while no read failed.
    std::size_t readFailedIn KALDREX_GUARDED_BY(kPoolMutex) = 0;
};

// The parts of the open regular file `fd` of `size` bytes, or null when there is no memory
// for them or the file gives one part only (it is then scanned whole).
std::unique_ptr<FileParts> cutIntoParts(int fd, const FileId& id, std::string_view path,
                                        std::uint64_t size);

// Whether the regular file at `path` of `size` bytes would be cut into two parts or more: a
// file whose first lines run past where its cuts would be, such as one long line, is not. A
// file that cannot be opened is taken for one that would.
bool wouldBeCut(const char* path, std::uint64_t size);

inline FileRange partRange(const FileParts& parts, std::size_t part) {
    return chunkRange({parts.cuts.get(), parts.count}, parts.count, part);
}

// Whether `part` is worth summing up before its scan: not the last part, and the entry of the
// part after it not known yet.
bool wantsSummary(const FileParts& parts, std::size_t part) KALDREX_REQUIRES(kPoolMutex);

// Records what was learnt of `part`, and resolves the entries that it makes known; true when
// some part's entry became known.
bool noteSummary(FileParts& parts, std::size_t part, const ChunkSummary& summary)
    KALDREX_REQUIRES(kPoolMutex);
bool noteScanEnd(FileParts& parts, std::size_t part, const ScanEnd& end)
    KALDREX_REQUIRES(kPoolMutex);

}  // namespace kaldrex
