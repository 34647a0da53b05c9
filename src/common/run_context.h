// SPDX-License-Identifier: MIT
// The state of one run: its options, its counters, its output and the chain of open files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/output_sink.h"
#include "common/platform.h"
#include "common/source_reader.h"

namespace kaldrex {

struct RunOptions {
    bool append = false;
    bool verbose = false;
    bool noIncludes = false;
    bool keepPath = false;
    std::string outputPath;  // empty until an -o word sets it
};

struct RunCounters {
    std::uint32_t filesOpened = 0;
    std::uint32_t includeStatements = 0;
    std::uint32_t dtGroups = 0;
};

struct RunContext {
    RunOptions options;
    RunCounters counters;
    OutputSink output;
    // The files being scanned right now, outermost first: an include of any of them is a cycle.
    std::vector<FileId> includeChain;
    // Where the outermost scan's frame sits and how far below it nested scans may go: each
    // include recurses, and a chain must be cut with a message before the stack runs out.
    std::uintptr_t stackBase = 0;
    std::size_t stackBudget = 0;
    // Most bytes asked of one read; tests shrink it to reach every buffer edge.
    std::size_t readBlockSize = kDefaultBlockSize;
};

}  // namespace kaldrex
