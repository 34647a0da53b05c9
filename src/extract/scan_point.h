// SPDX-License-Identifier: MIT
// Where the scan of a file stands between two pieces, and how a part of a file moves it on:
// what it takes to scan the parts of a big file on their own and join them in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kaldrex {

// Outside a group, or inside a group of one style and one end kind: all a piece's meaning
// depends on. No other state reaches from one piece to the next (an $include leaves the
// including file outside a group), which is why a part of a file can be scanned on its own
// once the state at its start is known.
enum class ScanState : std::uint8_t {
    kOutside,
    kSemicolonImplicit,
    kSemicolonExplicit,
    kSlashStarImplicit,
    kSlashStarExplicit,
};
inline constexpr std::size_t kScanStates = 5;

// The state and the line number (the pieces read so far) of a file's scan.
struct ScanPoint {
    ScanState state = ScanState::kOutside;
    std::uint32_t lineNumber = 0;
    friend bool operator==(const ScanPoint&, const ScanPoint&) = default;
};

// What a part of a file does to the scan, whatever the state at its start: the state at its
// end for each state at its start (by the enum's value), and its pieces, which do not depend
// on the state since a part begins at a line start.
struct ChunkSummary {
    std::array<ScanState, kScanStates> exitStates{};
    std::uint32_t pieces = 0;
};

// Where the scan stands after a part summed up by `summary`, entered at `entry`. Line
// numbers wrap as the one scan of the whole file would wrap them.
inline ScanPoint pointAfter(const ChunkSummary& summary, ScanPoint entry) {
    return {summary.exitStates[static_cast<std::size_t>(entry.state)],
            entry.lineNumber + summary.pieces};
}

}  // namespace kaldrex
