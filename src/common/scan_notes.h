// SPDX-License-Identifier: MIT
// The payload of the events a scan gives for the side files: where a group or stamp stands,
// and the site and text of a problem, packed into the bytes an event carries.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kaldrex {

struct RunContext;
enum class ScanEvent : std::uint8_t;

enum class ProblemKind : std::uint8_t {
    kNotOpened,   // "Unable to open file"
    kRecursive,   // "Skipping recursive $include of"
    kReadFailed,  // "Error reading file"
    kWarning,     // a warning, when warnings are on
};

// One note as it is read back. `site` is the display name of the file the line is of, empty
// with line 0 for a problem that no line of a file gave (an input of the command line).
struct ScanNote {
    ProblemKind kind = ProblemKind::kNotOpened;
    std::uint32_t lineNumber = 0;
    std::uint32_t column = 0;  // of a stamp: where it begins in its body line's text
    std::string_view site;
    std::string_view text;  // of a problem: its message without the line feed
};

// Gives kGroupAt for a group whose header is line `lineNumber`.
void noteGroupAt(RunContext& context, std::uint32_t lineNumber);
// Gives kIncludeAt for an $include at `lineNumber` that is acted on.
void noteIncludeAt(RunContext& context, std::uint32_t lineNumber);
// Gives kStamp for a stamp at `column` of the text of the body line at `lineNumber`.
void noteStamp(RunContext& context, std::uint32_t lineNumber, std::uint32_t column);
// Gives kProblem: the message is `text`, its parts one after the other.
void noteProblem(RunContext& context, ProblemKind kind, std::string_view site,
                 std::uint32_t lineNumber, std::span<const std::string_view> text);

// Reads the payload of `event` back; false when it is too short to be one.
bool readScanNote(ScanEvent event, std::string_view payload, ScanNote& note);

}  // namespace kaldrex
