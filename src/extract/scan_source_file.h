// SPDX-License-Identifier: MIT
// Reads one source file, writes its DT groups to the output and follows its $include lines.
#pragma once

#include <string_view>

#include "common/run_context.h"
#include "common/source_reader.h"
#include "extract/scan_point.h"
#include "platform/platform.h"

namespace kaldrex {

// Scans the file at `path` (less one trailing comma) to its end. Trouble is reported on
// standard error and never passed back: the run goes on with the next file.
void scanSourceFile(RunContext& context, std::string_view path);

// A regular file, opened and counted once, whose parts are scanned apart: each by
// scanFileChunk, with the state and line number that the scan of the parts before it left.
struct ChunkedFile {
    int fd = kNoFile;
    FileId id;
    std::string_view path;  // less its trailing comma: messages and display name
};

// How the scan of a part ended: where it left the file, and whether a read failed, which
// ends the file there as its end would.
struct ScanEnd {
    ScanPoint point;
    bool readFailed = false;
};

// Scans `range` of `file`, which begins and ends behind a line feed (or at the file's start
// and end), from `entry`, with the output, messages and counters that the scan of the whole
// file gives for those bytes, $include statements followed as there. The file is
// not counted, announced or closed here; the files around it are `context.outerChain`, as
// for the scan of the whole file. False, with nothing done, when there is no memory. Its
// warnings are those of the whole scan too: `entry` carries the header line of a group left
// open by the parts before, and only the part that ends the file warns of a group still open
// at the end.
bool scanFileChunk(RunContext& context, const ChunkedFile& file, FileRange range, ScanPoint entry,
                   ScanEnd& end);

}  // namespace kaldrex
