// SPDX-License-Identifier: MIT
// Path and word rules of the input markup.
#include "extract/markup.h"

#include "extract/scan_source_file.h"

namespace kaldrex {
namespace {

// Takes display names and include words out of a piece of text and counts include lines in a
// longer one; the views handed back point into the caller's text or are empty, so that text must
// outlive them.
constexpr std::string_view kWordSeparators = " \t\n\v\f\r";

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
    const std::size_t separator = path.find_last_of("\\:");
    // With "C:mod.asm" the colon is at 1, so the name starts at 2; a path that ends in a separator
    // gives an empty name.
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view includePathOf(std::string_view piece) {
    if (!startsWith(piece, kIncludeMarker)) {
        return {};
    }
    std::string_view rest = piece;
    rest.remove_prefix(kIncludeMarker.size());
    const std::size_t wordStart = rest.find_first_not_of(kWordSeparators);
    if (wordStart == std::string_view::npos) {
        return {};
    }
    rest.remove_prefix(wordStart);
    // A word that runs to the end of the piece finds no separator, and substr cuts the npos length
    // down to what is left.
    return rest.substr(0, rest.find_first_of(kWordSeparators));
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

}  // namespace kaldrex
