// SPDX-License-Identifier: MIT
// Lines that look like markup but are not, for the warnings: a marker in the wrong case, with
// blanks before or inside it, or with a tab where its blank belongs.
#pragma once

#include <string_view>

namespace kaldrex {

// Whether `piece`, a body line of a group with an explicit end, looks like an end marker of
// either style: ";end" or "/*end*/" after blanks, with blanks inside or in another case,
// "end" standing as a word. The group's own marker at the line start has ended the group
// before this is asked.
bool looksLikeEndMarker(std::string_view piece);

enum class NearMiss { kNone, kInclude, kHeader };

// What `piece`, outside a group and neither a group header nor an $include statement, looks
// like: "$include" in another case, after blanks or with a tab behind it (only while
// includes are followed), or ";***DT" / "/***DT" in another case, after blanks, with two or
// more stars than three or blanks before "DT".
NearMiss nearMissOf(std::string_view piece, bool includesFollowed);

}  // namespace kaldrex
