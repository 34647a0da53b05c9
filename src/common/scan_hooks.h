// SPDX-License-Identifier: MIT
// What a scan asks of the room that runs it: where its messages and counts go, how it opens
// files and what it does after a shortage. A room that runs scans ahead of their turn hands
// these down as plain function pointers, so nothing here knows who answers them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kaldrex {

struct RunContext;
struct IncludeChainLink;
struct IncludeSite;

// What a scan counts, in the order it happens: enough to give the run's counters and its
// list of files read at any point of the scan's output.
enum class ScanEvent : std::uint8_t {
    kFileNamed,          // a file is about to be opened; its path comes with it
    kFileOpened,         // the file named last was opened and will be scanned: its FileId
    kFileLeft,           // the innermost open file was closed
    kIncludeNotEntered,  // an $include whose file was not opened
    kGroup,              // a DT group begins; counted before its header goes out
    kFileNotOpened,      // a file was reported as unable to open
    kWarning,            // a warning was given; counted before it goes out
    // Only while side files are asked for (RunOptions::sideFiles): the payload is a ScanNote.
    kGroupAt,    // the group just counted begins at this line, before its header goes out
    kStamp,      // the body line about to go out is stamped: its line, the stamp's column
    kProblem,    // a file was not opened or not entered, or a warning: its site and text
    kIncludeAt,  // an $include at this line of the innermost file is acted on
};

// Every pointer null: the scan writes its messages to standard error, opens files itself and
// counts into its RunContext. `owner` is passed back to each of them.
struct ScanHooks {
    void* owner = nullptr;
    // Takes a message, whole and in its written form, instead of standard error.
    void (*takeMessage)(void* owner, std::string_view message) = nullptr;
    // Takes each count instead of the RunContext, with its payload: a path with kFileNamed,
    // the bytes of a FileId (payloadOf) with kFileOpened.
    void (*takeEvent)(void* owner, ScanEvent event, std::string_view path) = nullptr;
    // Opens `path` for reading, as openForReading does; it would be file `chainDepth` of
    // the include chain that a run with one thread holds open.
    int (*open)(void* owner, const char* path, std::uint32_t chainDepth,
                FileFacts& facts) = nullptr;
    // After an allocation failed: true when the scan should try once more.
    bool (*retryAfterShortage)(void* owner) = nullptr;
    // At an $include met in the file whose place in the include chain is `includer`, at
    // `site`: true when the included file will be scanned on its own and its text spliced in
    // here, so the scan goes on past the statement. `path` is as written; `path`, `includer`
    // and `site` are valid only during the call.
    bool (*spliceInclude)(void* owner, std::string_view path, const IncludeChainLink& includer,
                          const IncludeSite& site) = nullptr;
    // At the open of the file the scan began with, when it is a regular file big enough to be
    // cut (`size` bytes, open as `fd`, named `path` less its trailing comma): true when its
    // parts will be scanned on their own and spliced in here. The descriptor is then the
    // room's to close, and the scan reads nothing of the file.
    bool (*scanInParts)(void* owner, int fd, const FileId& id, std::string_view path,
                        std::uint64_t size) = nullptr;
};

// What a room above the scan is told of every event of the run, once counted: the one thread's
// events as they happen, a threaded run's as the committer replays them, in output order.
struct EventTap {
    void* owner = nullptr;
    void (*take)(void* owner, ScanEvent event, std::string_view payload) = nullptr;
};

// Counts `event` of the scan that `context` runs.
void countScanEvent(RunContext& context, ScanEvent event, std::string_view path = {});

// The payload of kFileOpened: the bytes of the file's id.
struct FileIdPayload {
    char bytes[sizeof(FileId)] = {};
};
FileIdPayload payloadOf(const FileId& id);
inline std::string_view viewOf(const FileIdPayload& payload) {
    return {payload.bytes, sizeof payload.bytes};
}
// False when `payload` is none.
bool fileIdOfPayload(std::string_view payload, FileId& id);

// Opens `path`, file `chainDepth` of the include chain, for the scan that `context` runs;
// kNoFile with errno set.
int openForScan(const RunContext& context, const char* path, std::uint32_t chainDepth,
                FileFacts& facts);

// After an allocation failed in the scan that `context` runs: true when it should try again.
bool retryAfterShortage(const RunContext& context);

}  // namespace kaldrex
