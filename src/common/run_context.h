// SPDX-License-Identifier: MIT
// The state of one run: its options, its counters and its output.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/files_read.h"
#include "common/output_sink.h"
#include "common/scan_hooks.h"
#include "common/source_reader.h"
#include "platform/platform.h"

namespace kaldrex {

// How a warning line is written: "FILE:LINE: warning: TEXT", "FILE(LINE): warning: TEXT", or
// "::warning file=FILE,line=LINE::TEXT" for a workflow log.
enum class WarningFormat : std::uint8_t { kGnu, kMsvc, kGithub };

struct RunOptions {
    bool append = false;
    bool verbose = false;
    bool noIncludes = false;
    bool keepPath = false;
    // Set from the environment, not the command line: KALDREX_WARNINGS and KALDREX_STRICT.
    // KALDREX_QUIET only keeps the banner back, which the driver prints before any option is
    // read, so it has no field here.
    bool warnings = false;
    bool strict = false;
    // KALDREX_WARNING_FORMAT and KALDREX_WARNING_DIRECTORY. When the directory is set, a
    // warning names its file by the path as opened, after the directory when relative. A
    // view into the environment, which lives as long as the process.
    WarningFormat warningFormat = WarningFormat::kGnu;
    std::string_view warningDirectory;
    // Set when KALDREX_HTML or KALDREX_JSON asks for a side file: the scan then also tells
    // where each group and stamp stands and what went wrong, as events of their own.
    bool sideFiles = false;
    // Empty until an -o word sets it; a view into that word, which lives as long as the
    // process, so that nothing need be copied (and could fail to be) for it.
    std::string_view outputPath;
};

struct RunCounters {
    std::uint32_t filesOpened = 0;
    std::uint32_t includeStatements = 0;
    std::uint32_t dtGroups = 0;
    // For the strict exit status: files reported as unable to open, and warnings given.
    std::uint32_t unopenedFiles = 0;
    std::uint32_t warnings = 0;
};

// One file of an include chain, linked innermost first: the files open around a scan that
// was started for an $include on its own, which it must not enter again.
struct IncludeChainLink {
    FileId id;
    const IncludeChainLink* outer = nullptr;
    std::uint32_t depth = 1;  // the files of the chain from the input to this one
};

// Where the $include stands that named the file a scan began with, for its warnings: the
// name warnings give the including file (its display name, or its path with a warning
// directory) and the statement's line.
struct IncludeSite {
    std::string_view displayName;
    std::uint32_t lineNumber = 0;
};

struct RunContext {
    RunOptions options;
    RunCounters counters;
    OutputSink output;
    // The identity of the output, so that it is never read back as an input. Set once, by
    // the driver when it opens the output.
    bool hasOutputId = false;
    FileId outputId;
    FilesRead filesRead;
    // Most bytes asked of one read; tests shrink it to reach every buffer edge.
    std::size_t readBlockSize = kDefaultBlockSize;
    // Null pointers unless a room above runs this scan ahead of its turn.
    ScanHooks hooks;
    // Set by the room that writes the side files, on the run's own context only.
    EventTap eventTap;
    // Files of the include chain open now, for the count of $include statements done.
    std::uint32_t openLevels = 0;
    // Set when the scan is of an included file on its own: the files open around it.
    const IncludeChainLink* outerChain = nullptr;
    // With `outerChain`: the $include of the file that the scan began with.
    IncludeSite includedAt;
};

}  // namespace kaldrex
