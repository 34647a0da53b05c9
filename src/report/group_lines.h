// SPDX-License-Identifier: MIT
// A group's output cut into its lines as a reader sees them: the header line first, then the
// body lines, each without the CR LF the output ends it with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/run_report.h"

namespace kaldrex {

struct GroupLines {
    std::string_view rest;   // of the group's output, from the next line on
    std::size_t restAt = 0;  // where `rest` begins in the output
    bool endsWithLineFeed = false;
};

// The lines of group `index`. Its output begins with the line feed that goes out before
// every header; the last line lacks its line feed when the group ended with its file.
GroupLines linesOfGroup(const RunReport& report, std::size_t index);

// The next line, and where it begins in the output; false after the last.
bool nextLine(GroupLines& lines, std::string_view& line, std::size_t& lineAt);

// The length of a stamp in the output: its display name as written (line feeds as CR LF),
// the comma and the digits of its line.
std::size_t stampLength(const RunReport& report, const ReportStamp& stamp);

}  // namespace kaldrex
