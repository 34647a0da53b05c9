// SPDX-License-Identifier: MIT
// Near misses of the markers. None of the system headers, kernel, C library and assembler
// sources of a Debian machine (41 million lines) has an $include or header near miss; lines
// that would pass for an end marker inside an explicit-end group are "/* End of ... */"
// comments, about 3 in 100,000 lines.
#include "extract/near_misses.h"

#include <cstddef>

#include "extract/markup.h"

namespace kaldrex {
namespace {

constexpr std::string_view kIncludeWord = kIncludeMarker.substr(0, kIncludeMarker.size() - 1);
constexpr std::string_view kHeaderStars = kSemicolonHeader.substr(1, 3);
constexpr std::string_view kHeaderLetters = kSemicolonHeader.substr(4);
constexpr std::string_view kEndWord = kSemicolonEnd.substr(1);
constexpr std::string_view kCommentOpen = kSlashStarEnd.substr(0, 2);

char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool isWordCharacter(char c) {
    const char lower = lowerCase(c);
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view withoutLeadingBlanks(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isBlankOrTab(text[at])) {
        ++at;
    }
    return text.substr(at);
}

// Takes `word` off the front of `text` when it is there in any case.
bool takeFolded(std::string_view& text, std::string_view word) {
    if (text.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lowerCase(text[i]) != lowerCase(word[i])) {
            return false;
        }
    }
    text.remove_prefix(word.size());
    return true;
}

bool takeCommentOpener(std::string_view& text) {
    if (startsWith(text, kCommentOpen)) {
        text.remove_prefix(kCommentOpen.size());
        return true;
    }
    if (!text.empty() && text[0] == kSemicolonEnd[0]) {
        text.remove_prefix(1);
        return true;
    }
    return false;
}

bool looksLikeInclude(std::string_view piece) {
    std::string_view rest = withoutLeadingBlanks(piece);
    return takeFolded(rest, kIncludeWord) && !rest.empty() && isBlankOrTab(rest[0]);
}

// ";" or "/", two or more stars, blanks, then "DT" in any case as a word of its own, or
// followed by the "+" of an explicit end.
bool looksLikeHeader(std::string_view piece) {
    std::string_view rest = withoutLeadingBlanks(piece);
    if (rest.empty() || (rest[0] != kSemicolonHeader[0] && rest[0] != kSlashStarHeader[0])) {
        return false;
    }
    rest.remove_prefix(1);
    std::size_t stars = 0;
    while (stars < rest.size() && rest[stars] == kHeaderStars[0]) {
        ++stars;
    }
    if (stars < 2) {
        return false;
    }
    rest = withoutLeadingBlanks(rest.substr(stars));
    return takeFolded(rest, kHeaderLetters) && (rest.empty() || !isWordCharacter(rest[0]));
}

}  // namespace

bool looksLikeEndMarker(std::string_view piece) {
    std::string_view rest = withoutLeadingBlanks(piece);
    if (!takeCommentOpener(rest)) {
        return false;
    }
    rest = withoutLeadingBlanks(rest);
    return takeFolded(rest, kEndWord) && (rest.empty() || !isWordCharacter(rest[0]));
}

NearMiss nearMissOf(std::string_view piece, bool includesFollowed) {
    if (includesFollowed && looksLikeInclude(piece)) {
        return NearMiss::kInclude;
    }
    return looksLikeHeader(piece) ? NearMiss::kHeader : NearMiss::kNone;
}

}  // namespace kaldrex
