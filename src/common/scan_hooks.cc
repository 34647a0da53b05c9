// SPDX-License-Identifier: MIT
// The scan's counts, opens and shortages, answered by its RunContext or by its hooks.
#include "common/scan_hooks.h"

#include <cstring>

#include "common/files_read.h"
#include "common/run_context.h"

namespace kaldrex {

// Routes a scan's counts, opens and retries to the function pointers in its context's hooks, or
// handles them here when a pointer is null. With takeEvent set, an event is handed over whole and
// neither this context's counters nor its tap see it. Otherwise the context is updated first and
// the tap called last, so a tap finds the event already counted. An opened file's id travels as
// raw bytes, which payloadOf packs and fileIdOfPayload unpacks for the list of files read.
void countScanEvent(RunContext& context, ScanEvent event, std::string_view path) {
    if (context.hooks.takeEvent != nullptr) {
        context.hooks.takeEvent(context.hooks.owner, event, path);
        return;
    }
    RunCounters& counters = context.counters;
    switch (event) {
        case ScanEvent::kFileNamed:
            noteFileRead(context.filesRead, path);
            break;
        case ScanEvent::kFileOpened:
            ++counters.filesOpened;
            ++context.openLevels;
            // A payload of another size leaves the id out of the list, but the file still counts
            // as opened.
            if (FileId id; fileIdOfPayload(path, id)) {
                noteOpenedAs(context.filesRead, id);
            }
            break;
        case ScanEvent::kFileLeft:
            // Back in the file that included it: that $include is done.
            --context.openLevels;
            // For an input with one $include, the level goes 1, 2, then back to 1, which counts
            // the statement; leaving the input gives 0 and counts nothing.
            if (context.openLevels > 0) {
                ++counters.includeStatements;
            }
            break;
        case ScanEvent::kIncludeNotEntered:
            ++counters.includeStatements;
            break;
        case ScanEvent::kGroup:
            ++counters.dtGroups;
            break;
        case ScanEvent::kFileNotOpened:
            ++counters.unopenedFiles;
            break;
        case ScanEvent::kWarning:
            ++counters.warnings;
            break;
        // These change no counter and only pass on to the tap below.
        case ScanEvent::kGroupAt:
        case ScanEvent::kStamp:
        case ScanEvent::kProblem:
        case ScanEvent::kIncludeAt:
            break;
    }
    if (context.eventTap.take != nullptr) {
        context.eventTap.take(context.eventTap.owner, event, path);
    }
}

FileIdPayload payloadOf(const FileId& id) {
    FileIdPayload payload;
    std::memcpy(payload.bytes, &id, sizeof(FileId));
    return payload;
}

bool fileIdOfPayload(std::string_view payload, FileId& id) {
    if (payload.size() != sizeof(FileId)) {
        return false;
    }
    // Copied rather than cast, since the payload's bytes need not be aligned for a FileId.
    std::memcpy(&id, payload.data(), sizeof(FileId));
    return true;
}

int openForScan(const RunContext& context, const char* path, std::uint32_t chainDepth,
                FileFacts& facts) {
    if (context.hooks.open != nullptr) {
        return context.hooks.open(context.hooks.owner, path, chainDepth, facts);
    }
    return openForReading(path, facts);
}

// Without a hook the answer is false, so a shortage is not retried.
bool retryAfterShortage(const RunContext& context) {
    return context.hooks.retryAfterShortage != nullptr &&
           context.hooks.retryAfterShortage(context.hooks.owner);
}

}  // namespace kaldrex
