// SPDX-License-Identifier: MIT
// Warnings of a scan, in the forms editors and build logs know: "NAME:LINE: warning: TEXT"
// and the others that KALDREX_WARNING_FORMAT names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/run_context.h"

namespace kaldrex {

// Most parts of a warning's text.
inline constexpr std::size_t kWarningParts = 6;

// Writes one warning for line `lineNumber` of the file named `warningName` (its display name,
// or with KALDREX_WARNING_DIRECTORY its path, which goes after that directory when relative),
// when warnings are asked for, and counts it; nothing otherwise. The text is its parts one
// after the other (at most kWarningParts), user text among them written as it is. The line
// ends as the system's lines end, so that editors and matchers read it as it comes. It goes
// the way of every message of the scan, so a scan ahead of its turn records it in its place
// among the others.
void warnAt(RunContext& context, std::string_view warningName, std::uint32_t lineNumber,
            std::initializer_list<std::string_view> text);

// Counts a file reported as unable to open, for the strict exit status.
inline void countUnopenedFile(RunContext& context) {
    countScanEvent(context, ScanEvent::kFileNotOpened);
}

}  // namespace kaldrex
