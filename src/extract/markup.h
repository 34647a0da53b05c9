// SPDX-License-Identifier: MIT
// The small text rules of the input markup that the scanner applies to paths and pieces.
#pragma once

#include <string_view>

namespace kaldrex {

// A path loses one trailing comma, so "a.asm," names a.asm (lists of names in $include lines).
std::string_view withoutTrailingComma(std::string_view path);

// The part of `path` after its last backslash or colon; the whole path when `keepPath` is set.
std::string_view displayNameOf(std::string_view path, bool keepPath);

// An $include statement begins with the word and one blank, in the first column.
inline constexpr std::string_view kIncludeMarker = "$include ";

// The first word after "$include " in `piece`: blanks, tabs, line feeds, vertical tabs, form
// feeds and carriage returns separate words. Empty when no word follows.
std::string_view includePathOf(std::string_view piece);

// Inline, so that each test against a constant marker compiles to a few compares.
inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace kaldrex
