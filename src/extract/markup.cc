// SPDX-License-Identifier: MIT
// Path and word rules of the input markup.
#include "extract/markup.h"

#include "extract/scan_source_file.h"

namespace kaldrex {
namespace {

// Plain tests a character at a time: the library's search for any of a set of characters
// calls memchr on the set for each character of the text (callgrind, the 2000-deep bench
// chain: 11.8 million instructions in all, against 12.8 million with those searches).
bool isWordSeparator(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string_view withoutTrailingComma(std::string_view path) {
    if (!path.empty() && path.back() == ',') {
        path.remove_suffix(1);
    }
    return path;
}

std::string_view displayNameOf(std::string_view path, bool keepPath) {
    if (keepPath) {
        return path;
    }
    // A forward slash is not a separator: only the backslash and the drive colon are.
    std::size_t nameStart = path.size();
    while (nameStart > 0 && path[nameStart - 1] != '\\' && path[nameStart - 1] != ':') {
        --nameStart;
    }
    return path.substr(nameStart);
}

std::string_view includePathOf(std::string_view piece) {
    if (!startsWith(piece, kIncludeMarker)) {
        return {};
    }
    std::size_t wordStart = kIncludeMarker.size();
    while (wordStart < piece.size() && isWordSeparator(piece[wordStart])) {
        ++wordStart;
    }
    if (wordStart == piece.size()) {
        return {};
    }
    std::size_t wordEnd = wordStart;
    while (wordEnd < piece.size() && !isWordSeparator(piece[wordEnd])) {
        ++wordEnd;
    }
    return piece.substr(wordStart, wordEnd - wordStart);
}

std::size_t countIncludeLines(std::string_view text, std::size_t enough) {
    std::size_t count = 0;
    while (count < enough && !text.empty()) {
        count += startsWith(text, kIncludeMarker) ? 1 : 0;
        const std::size_t lineFeed = text.find('\n');
        if (lineFeed == std::string_view::npos) {
            break;
        }
        // Dropping the line feed too puts the next line's first character in front, the one place
        // where the marker counts.
        text.remove_prefix(lineFeed + 1);
    }
    return count;
}

bool mayInclude(std::string_view text) {
    return text.find(kIncludeMarker.substr(0, kIncludeMarker.size() - 1)) != std::string_view::npos;
}

}  // namespace kaldrex
