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

// The state and the line number (the pieces read so far) of a file's scan, and the line of
// the open group's header (0 outside a group), which a warning at the file's end names.
struct ScanPoint {
    ScanState state = ScanState::kOutside;
    std::uint32_t lineNumber = 0;
    std::uint32_t groupLine = 0;
    friend bool operator==(const ScanPoint&, const ScanPoint&) = default;
};

// What a part of a file does to the scan, whatever the state at its start: the state at its
// end for each state at its start (by the enum's value), and its pieces, which do not depend
// on the state since a part begins at a line start.
struct ChunkSummary {
    std::array<ScanState, kScanStates> exitStates{};
    // The piece of the part (from 1) whose header opened the group open at its end, or 0
    // when that group was open at its start already.
    std::array<std::uint32_t, kScanStates> groupOpenedAt{};
    std::uint32_t pieces = 0;
};

// Where the scan stands after a part summed up by `summary`, entered at `entry`. Line
// numbers wrap as the one scan of the whole file would wrap them.
inline ScanPoint pointAfter(const ChunkSummary& summary, ScanPoint entry) {
    const auto from = static_cast<std::size_t>(entry.state);
    ScanPoint exit{summary.exitStates[from], entry.lineNumber + summary.pieces, 0};
    if (exit.state != ScanState::kOutside) {
        exit.groupLine = summary.groupOpenedAt[from] != 0
                             ? entry.lineNumber + summary.groupOpenedAt[from]
                             : entry.groupLine;
    }
    return exit;
}

}  // namespace kaldrex
