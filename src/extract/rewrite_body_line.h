// SPDX-License-Identifier: MIT
// Writes one body line to the output, with its first tp=@ value stamped with where it came from.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/run_context.h"

namespace kaldrex {

// Writes `text`, stamped or unchanged, to the output of `context`. The text ends at a NUL.
void rewriteBodyLine(RunContext& context, std::string_view text, std::string_view displayName,
                     std::uint32_t lineNumber);

// The same for a body line that the scanner cut from a piece: `text` holds no NUL and no line
// feed but perhaps as its last byte, and `tpPair` is where its first tp pair begins, or npos
// when it has none.
void rewriteBodyLineAt(RunContext& context, std::string_view text, std::size_t tpPair,
                       std::string_view displayName, std::uint32_t lineNumber);

// Where the location stamp goes: the index just behind the stamp point "@", or 0 when the
// text holds no stampable tp assignment.
std::size_t findStampPosition(std::string_view text);

// Whether a tp pair after the first begins a tp assignment that would be stamped if it came
// first: one that stays unstamped, since only the first pair of a line counts.
bool hasUnstampedTpAssignment(std::string_view text);

}  // namespace kaldrex
