// SPDX-License-Identifier: MIT
// A second, deliberately plain statement of what the tool writes, for the fuzz targets to
// compare against: whole strings instead of blocks, no buffers, no shared code with src/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kaldrex::reference {

inline bool isTpPair(char first, char second) {
    return (first == 't' || first == 'T') && (second == 'p' || second == 'P');
}

// Where the stamp goes in `text` (already cut at its first NUL), or npos for none: behind
// the last "@" of a run that follows the first tp pair, an "=" and blanks, and precedes a
// blank or a comma.
inline std::size_t stampPoint(std::string_view text) {
    std::size_t at = 0;
    while (at + 1 < text.size() && !isTpPair(text[at], text[at + 1])) {
        ++at;
    }
    if (at + 1 >= text.size()) {
        return std::string_view::npos;
    }
    at = text.find_first_not_of(' ', at + 2);
    if (at == std::string_view::npos || text[at] != '=') {
        return std::string_view::npos;
    }
    at = text.find_first_not_of(' ', at + 1);
    if (at == std::string_view::npos || text[at] != '@') {
        return std::string_view::npos;
    }
    const std::size_t runEnd = text.find_first_not_of('@', at);
    if (runEnd == std::string_view::npos || (text[runEnd] != ' ' && text[runEnd] != ',')) {
        return std::string_view::npos;
    }
    return runEnd;
}

inline std::string_view beforeNul(std::string_view text) {
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// The body line as written, with plain line feeds.
inline std::string rewritten(std::string_view given, std::string_view displayName,
                             std::uint32_t lineNumber) {
    const std::string_view text = beforeNul(given);
    std::string line(text);
    const std::size_t point = stampPoint(text);
    if (point != std::string_view::npos) {
        line.insert(point, std::string(displayName) + "," + std::to_string(lineNumber));
    }
    return line;
}

inline std::string withCrLf(std::string_view text) {
    std::string stored;
    for (const char c : text) {
        if (c == '\n') {
            stored += '\r';
        }
        stored += c;
    }
    return stored;
}

// A file's text as the tool reads it: a last byte 0x1A dropped, then CR LF read as LF.
inline std::string textOf(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\x1a') {
        bytes.remove_suffix(1);
    }
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (!(bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')) {
            text += bytes[at];
        }
    }
    return text;
}

// Pieces end after a line feed, after 255 characters, or at the end of the text.
inline std::vector<std::string_view> piecesOf(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const std::size_t lf = text.substr(0, 255).find('\n');
        const std::size_t length =
            lf == std::string_view::npos ? std::min<std::size_t>(255, text.size()) : lf + 1;
        pieces.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return pieces;
}

struct Run {
    // Only the files named here exist.
    std::map<std::string, std::string> files;
    bool noIncludes = false;
    bool keepPath = false;
    std::string output;  // plain line feeds
    std::uint32_t filesOpened = 0;
    std::uint32_t includeStatements = 0;
    std::uint32_t dtGroups = 0;
    std::vector<std::string> chain;
};

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

inline std::string includeWord(std::string_view piece) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const std::size_t start = piece.find_first_not_of(kSpace, 9);
    if (start == std::string_view::npos) {
        return "";
    }
    const std::size_t end = std::min(piece.find_first_of(kSpace, start), piece.size());
    return std::string(piece.substr(start, end - start));
}

// The name stamped into body lines: the path after its last backslash or colon.
inline std::string displayNameOf(const std::string& path, bool keepPath) {
    const std::size_t separator = path.find_last_of("\\:");
    return keepPath || separator == std::string::npos ? path : path.substr(separator + 1);
}

inline void scanFile(Run& run, std::string path) {
    if (!path.empty() && path.back() == ',') {
        path.pop_back();
    }
    const auto file = run.files.find(path);
    if (file == run.files.end()) {
        return;
    }
    for (const std::string& open : run.chain) {
        if (open == path) {
            return;
        }
    }
    ++run.filesOpened;
    run.chain.push_back(path);
    const std::string text = textOf(file->second);
    const std::string displayName = displayNameOf(path, run.keepPath);
    enum { kOutside, kSemicolon, kSlashStar } style = kOutside;
    bool explicitEnd = false;
    std::uint32_t lineNumber = 0;
    for (const std::string_view whole : piecesOf(text)) {
        ++lineNumber;
        const std::string_view piece = beforeNul(whole);
        if (style == kOutside) {
            const bool semicolon = startsWith(piece, ";***DT");
            if (semicolon || startsWith(piece, "/***DT")) {
                style = semicolon ? kSemicolon : kSlashStar;
                explicitEnd = piece.size() > 6 && piece[6] == '+';
                run.output += "\n;" + std::string(piece.substr(1));
                ++run.dtGroups;
            } else if (!run.noIncludes && startsWith(piece, "$include ")) {
                scanFile(run, includeWord(piece));
                ++run.includeStatements;
            }
            continue;
        }
        bool ends = false;
        std::string_view body = piece;
        if (explicitEnd) {
            ends = startsWith(piece, style == kSemicolon ? ";end" : "/*end*/");
        } else if (style == kSemicolon) {
            ends = piece.empty() || piece[0] != ';';
            body = ends ? body : piece.substr(1);
        } else {
            ends = piece.size() < 2 || piece[1] != '*' || (piece.size() > 2 && piece[2] == '/');
            body = ends ? body : piece.substr(2);
        }
        if (ends) {
            style = kOutside;
        } else {
            run.output += rewritten(body, displayName, lineNumber);
        }
    }
    run.chain.pop_back();
}

}  // namespace kaldrex::reference
