// SPDX-License-Identifier: MIT
// Writes and counts the warnings of a scan.
#include "extract/scan_warnings.h"

#include <algorithm>
#include <array>

#include "common/decimal.h"
#include "common/messages.h"

namespace kaldrex {

// Builds the message as a fixed array of views, with no joined string, and passes it to
// writeMessage in a single call; with warnings off it neither counts nor writes.
void warnAt(RunContext& context, std::string_view displayName, std::uint32_t lineNumber,
            std::initializer_list<std::string_view> text) {
    if (!context.options.warnings) {
        return;
    }
    countScanEvent(context, ScanEvent::kWarning);
    const Decimal line = decimal(lineNumber);
    std::array<std::string_view, 4 + kWarningParts + 1> parts = {displayName, ":", line.text(),
                                                                 ": warning: "};
    // Parts beyond kWarningParts are dropped, which keeps the last slot free for the line feed.
    const std::size_t taken = std::min(text.size(), kWarningParts);
    std::copy_n(text.begin(), taken, parts.begin() + 4);
    parts[4 + taken] = "\n";
    // Two text parts put the line feed at index 6 and give a span of 7, leaving out the unused
    // slots.
    writeMessage(context.hooks, std::span<const std::string_view>(parts.data(), 5 + taken));
}

}  // namespace kaldrex
