// SPDX-License-Identifier: MIT
// Cutting a big file into parts and resolving the parts' entry points in file order.
#include "parallel/file_parts.h"

#include <algorithm>
#include <new>
#include <span>

#include "common/nothrow_memory.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

// Moves `resolved` over every part whose entry and effect are both known.
bool resolveEntries(FileParts& parts) KALDREX_REQUIRES(kPoolMutex) {
    bool learnt = false;
    while (parts.resolved + 1 < parts.count) {
        const FilePart& part = parts.parts[parts.resolved];
        FilePart& next = parts.parts[parts.resolved + 1];
        if (!part.scanned && !part.summarized) {
            break;
        }
        next.entry = part.scanned ? part.exit : pointAfter(part.summary, part.entry);
        next.entryKnown = true;
        ++parts.resolved;
        learnt = true;
    }
    return learnt;
}

// Parts of at least kChunkBytes, at most kMostParts of them.
std::uint64_t partBytesFor(std::uint64_t size) {
    return std::max<std::uint64_t>(kChunkBytes, (size + kMostParts - 1) / kMostParts);
}

}  // namespace

// The parts are nobody else's until the task that cut them puts them in the list.
std::unique_ptr<FileParts> cutIntoParts(int fd, const FileId& id, std::string_view path,
                                        std::uint64_t size) KALDREX_NO_THREAD_SAFETY_ANALYSIS {
    const std::uint64_t chunkBytes = partBytesFor(size);
    const std::size_t room = chunkCountFor(size, chunkBytes);
    std::unique_ptr<FileParts> parts = newNothrow<FileParts>();
    if (!parts) {
        return nullptr;
    }
    parts->cuts = newNothrowArray<std::uint64_t>(room);
    if (!parts->cuts) {
        return nullptr;
    }
    parts->count = findChunkCuts(fd, size, chunkBytes, std::span(parts->cuts.get(), room));
    if (parts->count < 2) {
        return nullptr;
    }
    parts->parts = newNothrowArray<FilePart>(parts->count);
    parts->tasks = newNothrowArray<Task*>(parts->count);
    parts->pathText = copyOfText(path);
    if (!parts->parts || !parts->tasks || !parts->pathText) {
        return nullptr;
    }
    parts->file = ChunkedFile{fd, id, std::string_view(parts->pathText.get(), path.size())};
    parts->parts[0].entryKnown = true;
    parts->readFailedIn = parts->count;
    return parts;
}

// Room for two cuts finds the first one after the start, with the same search as
// cutIntoParts, so that it reads at most kCutSearch for each cut it misses before it gives up.
bool wouldBeCut(const char* path, std::uint64_t size) {
    FileFacts facts;
    const int fd = openForReading(path, facts);
    if (fd == kNoFile) {
        return true;
    }
    std::uint64_t cuts[2] = {};
    const std::size_t count = findChunkCuts(fd, size, partBytesFor(size), cuts);
    closeFile(fd);
    return count >= 2;
}

bool wantsSummary(const FileParts& parts, std::size_t part) {
    // The bounds test must come first, as the last part has no successor to look at.
    return part + 1 < parts.count && !parts.parts[part + 1].entryKnown;
}

bool noteSummary(FileParts& parts, std::size_t part, const ChunkSummary& summary) {
    parts.parts[part].summary = summary;
    parts.parts[part].summarized = true;
    return resolveEntries(parts);
}

bool noteScanEnd(FileParts& parts, std::size_t part, const ScanEnd& end) {
    FilePart& scanned = parts.parts[part];
    scanned.scanned = true;
    scanned.exit = end.point;
    // Scans may end in any order, so the lowest failing part is kept.
    if (end.readFailed && part < parts.readFailedIn) {
        parts.readFailedIn = part;
    }
    return resolveEntries(parts);
}

}  // namespace kaldrex
