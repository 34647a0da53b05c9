// SPDX-License-Identifier: MIT
// The input markup, every marker spelled here once, and the small text rules it comes with.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kaldrex {

// Each marker counts only at the first character of a piece, case and all.
inline constexpr std::string_view kSemicolonHeader = ";***DT";
inline constexpr std::string_view kSlashStarHeader = "/***DT";
// The character right behind a header's "DT" that gives its group an explicit end.
inline constexpr char kExplicitEndMark = '+';
inline constexpr std::size_t kExplicitEndAt = kSemicolonHeader.size();
inline constexpr std::string_view kSemicolonEnd = ";end";
inline constexpr std::string_view kSlashStarEnd = "/*end*/";
// An $include statement begins with the word and one blank.
inline constexpr std::string_view kIncludeMarker = "$include ";

// Implicit ends: a semicolon-style body line begins with the style's ";"; a slash-star one
// has the "*" of " * text" second, and a "/" behind that closes the comment instead.
inline constexpr char kSemicolonContinuation = kSemicolonHeader[0];
inline constexpr char kSlashStarContinuation = kSlashStarHeader[1];
inline constexpr char kCommentClose = kSlashStarHeader[0];

// The tp assignment of a body line: the pair in either case, an "=", a run of "@", then one
// of the two characters that may follow the stamp point; blanks between the parts.
inline constexpr std::string_view kTpPair = "tp";
inline constexpr char kTpFirst = kTpPair[0];
inline constexpr char kTpSecond = kTpPair[1];
// Setting bit 5 folds "T" onto "t" and "P" onto "p", and no other byte onto either.
inline constexpr unsigned char kCaseBit = 0x20;

// Whether `c` is the lower-case letter `lower` of the tp pair in either case.
inline bool foldsOnto(char c, char lower) {
    return static_cast<char>(static_cast<unsigned char>(c) | kCaseBit) == lower;
}
inline constexpr char kAssignment = '=';
inline constexpr char kStampPoint = '@';
inline constexpr char kBlank = ' ';
inline constexpr char kStampFollower = ',';
// The location stamp is the display name, this and the line number.
inline constexpr std::string_view kStampSeparator = ",";

// The path that an input word or an include path names: the word less one trailing comma,
// so "a.asm," names a.asm (lists of names in $include lines).
std::string_view withoutTrailingComma(std::string_view path);

// The part of `path` after its last backslash or colon; the whole path when `keepPath` is set.
std::string_view displayNameOf(std::string_view path, bool keepPath);

// The first word after "$include " in `piece`: blanks, tabs, line feeds, vertical tabs, form
// feeds and carriage returns separate words. Empty when no word follows.
std::string_view includePathOf(std::string_view piece);

// How many lines of `text` begin with "$include ", up to `enough`: a look at a file's text
// before it is scanned, which knows nothing of groups or of lines the scan cuts.
std::size_t countIncludeLines(std::string_view text, std::size_t enough);

// Whether "$include" stands anywhere in `text`: a file without it includes nothing, however
// a scan cuts its lines.
bool mayInclude(std::string_view text);

// Inline, so that each test against a constant marker compiles to a few compares: the
// length given to memcmp is the marker's, known where it is called (string_view::compare
// takes the shorter of two lengths and ends up in a call to the library).
inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace kaldrex
