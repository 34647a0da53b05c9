// SPDX-License-Identifier: MIT
// Warnings of a scan, in the form editors and build logs know: "NAME:LINE: warning: TEXT".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/run_context.h"

namespace kaldrex {

// Most parts of a warning's text.
inline constexpr std::size_t kWarningParts = 6;

// Writes one warning for line `lineNumber` of the file shown as `displayName`, when
// warnings are asked for, and counts it; nothing otherwise. The text is its parts one after
// the other (at most kWarningParts), user text among them written as it is. It goes the way
// of every message of the scan, so a scan ahead of its turn records it in its place among
// the others.
void warnAt(RunContext& context, std::string_view displayName, std::uint32_t lineNumber,
            std::initializer_list<std::string_view> text);

// Counts a file reported as unable to open, for the strict exit status.
inline void countUnopenedFile(RunContext& context) {
    countScanEvent(context, ScanEvent::kFileNotOpened);
}

}  // namespace kaldrex
