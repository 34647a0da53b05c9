// SPDX-License-Identifier: MIT
// The scan state of a file between two pieces and how one piece moves it on: group headers
// open groups, end rules close them. The scanner and the summary of a part of a file that
// is scanned on its own both follow these rules, so they cannot tell the state differently.
#pragma once

#include <cstddef>
#include <string_view>

#include "extract/markup.h"
#include "extract/scan_point.h"

namespace kaldrex {

inline bool isSemicolonGroup(ScanState state) {
    return state == ScanState::kSemicolonImplicit || state == ScanState::kSemicolonExplicit;
}
inline bool hasExplicitEnd(ScanState state) {
    return state == ScanState::kSemicolonExplicit || state == ScanState::kSlashStarExplicit;
}

// The group that the header `piece` (its text up to any NUL) opens; kOutside for a piece
// that is no header.
inline ScanState groupOpenedBy(std::string_view piece) {
    const bool explicitEnd =
        piece.size() > kExplicitEndAt && piece[kExplicitEndAt] == kExplicitEndMark;
    if (startsWith(piece, kSemicolonHeader)) {
        return explicitEnd ? ScanState::kSemicolonExplicit : ScanState::kSemicolonImplicit;
    }
    if (startsWith(piece, kSlashStarHeader)) {
        return explicitEnd ? ScanState::kSlashStarExplicit : ScanState::kSlashStarImplicit;
    }
    return ScanState::kOutside;
}

inline constexpr std::size_t kEndsGroup = std::string_view::npos;

// Where the body line begins in `piece` of the open group `state`, or kEndsGroup when the
// piece is the one that ends the group.
inline std::size_t bodyLineStart(ScanState state, std::string_view piece) {
    if (hasExplicitEnd(state)) {
        // Each marker tested on its own, so that each test knows its length.
        const bool ends = isSemicolonGroup(state) ? startsWith(piece, kSemicolonEnd)
                                                  : startsWith(piece, kSlashStarEnd);
        return ends ? kEndsGroup : 0;
    }
    if (isSemicolonGroup(state)) {
        return !piece.empty() && piece[0] == kSemicolonContinuation ? 1 : kEndsGroup;
    }
    // Slash-star continuation: " * text"; the first character is not looked at, "*/" ends.
    const bool continues = piece.size() >= 2 && piece[1] == kSlashStarContinuation &&
                           (piece.size() < 3 || piece[2] != kCommentClose);
    return continues ? 2 : kEndsGroup;
}

// The state after the piece `piece` (its text up to any NUL) met in `state`.
inline ScanState stateAfterPiece(ScanState state, std::string_view piece) {
    if (state == ScanState::kOutside) {
        return groupOpenedBy(piece);
    }
    return bodyLineStart(state, piece) == kEndsGroup ? ScanState::kOutside : state;
}

}  // namespace kaldrex
