// SPDX-License-Identifier: MIT
// Writes one body line to the output, with its first tp=@ value stamped with where it came from.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/run_context.h"

namespace kaldrex {

// Writes the body line `text`, stamped or unchanged, to the output of `context`. The text is
// a body line as the scanner cuts it from a piece: no NUL, and no line feed but perhaps as
// its last byte. `tpPair` is where its first tp pair begins, or npos when it has none: the
// scanner's masks show it, other callers ask firstTpPair. Hot: guarded by BM_RewriteBodyLine
// and BM_ScanSourceFile.
void rewriteBodyLine(RunContext& context, std::string_view text, std::size_t tpPair,
                     std::string_view displayName, std::uint32_t lineNumber);

// Where the first tp pair of `text` begins, or npos: a plain loop for text that no mask pass
// has looked at.
std::size_t firstTpPair(std::string_view text);

// Whether a tp pair after the first begins a tp assignment that would be stamped if it came
// first: one that stays unstamped, since only the first pair of a line counts.
bool hasUnstampedTpAssignment(std::string_view text);

}  // namespace kaldrex
