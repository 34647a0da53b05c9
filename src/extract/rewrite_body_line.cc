// SPDX-License-Identifier: MIT
// The tp=@ location stamp: "tp", blanks, "=", blanks, a run of "@" and then a blank or comma.
#include "extract/rewrite_body_line.h"

#include <cstdint>

#include "common/decimal.h"
#include "common/scan_notes.h"
#include "extract/markup.h"

namespace kaldrex {
namespace {

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == kBlank) {
        ++at;
    }
    return at;
}

// Where the stamp goes, given where a tp pair of `text` begins: the index just behind the
// stamp point "@", or 0 when the pair begins no stampable tp assignment.
std::size_t stampPositionFrom(std::string_view text, std::size_t pair) {
    std::size_t at = skipBlanks(text, pair + kTpPair.size());
    if (at == text.size() || text[at] != kAssignment) {
        return 0;
    }
    at = skipBlanks(text, at + 1);
    if (at == text.size() || text[at] != kStampPoint) {
        return 0;
    }
    while (at + 1 < text.size() && text[at + 1] == kStampPoint) {
        ++at;
    }
    if (at + 1 == text.size()) {
        return 0;
    }
    const char behind = text[at + 1];
    return behind == kBlank || behind == kStampFollower ? at + 1 : 0;
}

}  // namespace

std::size_t firstTpPair(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (foldsOnto(text[i], kTpFirst) && foldsOnto(text[i + 1], kTpSecond)) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool hasUnstampedTpAssignment(std::string_view text) {
    std::size_t pair = firstTpPair(text);
    while (pair != std::string_view::npos) {
        const std::size_t next = firstTpPair(text.substr(pair + 1));
        if (next == std::string_view::npos) {
            return false;
        }
        pair += 1 + next;
        if (stampPositionFrom(text, pair) != 0) {
            return true;
        }
    }
    return false;
}

// The text holds no line feed but perhaps as its last byte, so each part of it goes out as a
// piece; only the display name may hold line feeds anywhere.
void rewriteBodyLine(RunContext& context, std::string_view text, std::size_t tpPair,
                     std::string_view displayName, std::uint32_t lineNumber) {
    OutputSink& output = context.output;
    const std::size_t stampAt =
        tpPair == std::string_view::npos ? 0 : stampPositionFrom(text, tpPair);
    if (stampAt == 0) {
        writePieceToSink(output, text);
        return;
    }
    if (context.options.sideFiles) {
        noteStamp(context, lineNumber, static_cast<std::uint32_t>(stampAt));
    }
    writePieceToSink(output, text.substr(0, stampAt));
    writeToSink(output, displayName);
    writePieceToSink(output, kStampSeparator);
    writePieceToSink(output, decimal(lineNumber).text());
    writePieceToSink(output, text.substr(stampAt));
}

}  // namespace kaldrex
