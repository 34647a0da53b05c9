// SPDX-License-Identifier: MIT
// Big files in parts: where a file is cut, and what each part does to the scan state, so
// that the parts can be scanned apart, each from the state the parts before it leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/source_reader.h"
#include "extract/scan_point.h"

namespace kaldrex {

// The size a big file's parts aim at. A part's output should fit the record a worker may
// hold ahead (1 MiB): a worker that fills it stops until the part's turn comes, and the parts
// then go out at one worker's pace. Eight 35 MB inputs that write more than they read took
// 0.59 s at 8 threads with parts of 2 MiB and 0.20 s with parts of 512 KiB; the 256 MiB bench
// file, whose parts are 1 MiB either way (at most kMostParts), and parts of 1, 2 and 4 MiB gave
// it the same time within 5 %. Which files are cut is the threaded engine's to decide.
inline constexpr std::uint64_t kChunkBytes = std::uint64_t{512} << 10;

// How far past its aimed place a cut looks for a line feed. A line that goes on further
// gets no cut: the parts on either side of it make one (a file that is one long line is
// one part), and finding the cuts reads little of the file.
inline constexpr std::uint64_t kCutSearch = std::uint64_t{64} * 1024;

// Room for the cuts of a file of `fileSize` bytes in parts of `chunkBytes`.
std::size_t chunkCountFor(std::uint64_t fileSize, std::uint64_t chunkBytes);

// Cuts the open regular file `fd` of `fileSize` bytes into parts of about `chunkBytes`:
// part k runs from cuts[k] up to cuts[k + 1], the last one to the end of the file, and
// cuts[0] is 0. Each later cut lies just behind the first line feed at or after the byte
// before k * chunkBytes, within `searchBytes` of it, and behind the cut before it. So a
// part begins at a line start, ends with a line feed, and holds whole CR LF pairs; a final
// Ctrl-Z can only be in the last part. Gives the number of parts, at most cuts.size().
std::size_t findChunkCuts(int fd, std::uint64_t fileSize, std::uint64_t chunkBytes,
                          std::span<std::uint64_t> cuts, std::uint64_t searchBytes = kCutSearch);

// The part of `cuts` (from findChunkCuts, `count` of them) numbered `chunk`.
FileRange chunkRange(std::span<const std::uint64_t> cuts, std::size_t count, std::size_t chunk);

// Sums up the part `range` of the open regular file `fd` for every state at its start, in
// one pass over its line starts. False when a read fails or there is no memory for it: the
// part is then scanned once the state at its start is known from the scan before it.
bool summarizeChunk(int fd, FileRange range, std::size_t readBlockSize, ChunkSummary& summary);

}  // namespace kaldrex
