// SPDX-License-Identifier: MIT
// What the side files show of a run, gathered while it runs: a copy of the output as written,
// and, from the scan's events in output order, where each group and stamp begins in it, the
// file each group came from, and the problems met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/run_context.h"
#include "common/scan_notes.h"
#include "report/growing_array.h"

namespace kaldrex {

// A run of bytes in one of the report's byte stores.
struct TextRange {
    std::size_t at = 0;
    std::size_t size = 0;
};

struct ReportFile {
    TextRange path;  // as opened, less its trailing comma
};

struct ReportGroup {
    std::size_t outputAt = 0;  // of the line feed that goes out before its header
    std::uint32_t lineNumber = 0;
    std::uint32_t file = 0;   // index in `files`
    std::uint32_t depth = 0;  // 1 for an input, 2 for a file it includes, ...
};

struct ReportStamp {
    std::size_t outputAt = 0;  // where the stamp's text begins in the output
    std::uint32_t lineNumber = 0;
    std::uint32_t group = 0;  // index in `groups`
};

struct ReportProblem {
    ProblemKind kind = ProblemKind::kNotOpened;
    std::uint32_t lineNumber = 0;
    TextRange site;
    TextRange text;
};

struct RunReport {
    const OutputSink* sink = nullptr;
    // An output file that is replaced is read back once the run is over (mapped, or read into
    // memory where it cannot be mapped); any other output is kept as it goes out.
    bool outputMapped = false;
    GrowingArray<char> output;           // the output kept, CR LF as written
    std::size_t outputBytes = 0;         // what has gone out so far
    std::string_view outputText;         // the whole output, once the run is over
    bool outputInMapping = false;        // outputText lies in a mapping of the output file
    std::unique_ptr<char[]> outputRead;  // or here, where the file could not be mapped
    bool outputLost = false;             // the output file could not be read back as written
    GrowingArray<char> texts;            // paths and problem texts
    GrowingArray<ReportFile> files;
    GrowingArray<ReportGroup> groups;
    GrowingArray<ReportStamp> stamps;
    GrowingArray<ReportProblem> problems;
    GrowingArray<std::uint32_t> openFiles;  // the include chain now, outermost first
    TextRange namedPath;                    // of the file about to be opened
    std::uint32_t includeLine = 0;          // of the $include acted on last
    bool keepPath = false;
    bool lostEvent = false;  // an event that could not be read, or a group outside any file
};

// Makes `report` gather what the run of `context` writes and tells.
void startRunReport(RunReport& report, RunContext& context);

// Once the output is closed: makes the output text of the run readable (the mapped output
// file or the copy kept), or marks the report as not whole.
void finishRunReport(RunReport& report, const RunContext& context);

// Ends the mapping of the output file, once the side files are written.
void endRunReport(RunReport& report);

// Whether the report holds everything: no store ran out of memory, no event went astray.
bool reportIsWhole(const RunReport& report);

inline std::string_view textOf(const RunReport& report, TextRange range) {
    return bytesOf(report.texts, range.at, range.size);
}

// The display name a group's stamps carry.
std::string_view groupDisplayName(const RunReport& report, const ReportGroup& group);

// The output text of group `index`: its leading line feed, header and body lines, as written.
std::string_view outputOfGroup(const RunReport& report, std::size_t index);

}  // namespace kaldrex
