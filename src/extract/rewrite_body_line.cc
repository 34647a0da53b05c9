// SPDX-License-Identifier: MIT
// The tp=@ location stamp: "tp", blanks, "=", blanks, a run of "@" and then a blank or comma.
#include "extract/rewrite_body_line.h"

#include <cstdint>
#include <cstring>

#include "common/decimal.h"
#include "extract/markup.h"

namespace kaldrex {
namespace {

constexpr std::size_t kShortestStampable = 4;

// The first tp pair of a body line that no mask pass has looked at. The scanner's lines come
// with the pair their block's masks show, so this plain loop serves rewriteBodyLine alone.
std::size_t findTpPair(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (foldsOnto(text[i], kTpFirst) && foldsOnto(text[i + 1], kTpSecond)) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == kBlank) {
        ++at;
    }
    return at;
}

// Where the stamp goes, given where the first tp pair of `text` begins: see findStampPosition.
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

// Writes `text` through the sink: a piece's text, whose only line feed can be its last byte,
// without a search for line feeds; any other text with one.
void writeText(OutputSink& output, std::string_view text, bool isPieceText) {
    if (isPieceText) {
        writePieceToSink(output, text);
    } else {
        writeToSink(output, text);
    }
}

// Writes the line with the stamp behind `stampAt`, or unchanged when that is 0. Only the
// display name may hold line feeds anywhere, and the number and separator none.
void writeStamped(RunContext& context, std::string_view text, std::size_t stampAt,
                  std::string_view displayName, std::uint32_t lineNumber, bool isPieceText) {
    OutputSink& output = context.output;
    if (stampAt == 0) {
        writeText(output, text, isPieceText);
        return;
    }
    writeText(output, text.substr(0, stampAt), isPieceText);
    writeToSink(output, displayName);
    writePieceToSink(output, kStampSeparator);
    writePieceToSink(output, decimal(lineNumber).text());
    writeText(output, text.substr(stampAt), isPieceText);
}

}  // namespace

std::size_t findStampPosition(std::string_view text) {
    if (text.size() < kShortestStampable) {
        return 0;
    }
    const std::size_t pair = findTpPair(text);
    return pair == std::string_view::npos ? 0 : stampPositionFrom(text, pair);
}

bool hasUnstampedTpAssignment(std::string_view text) {
    std::size_t pair = findTpPair(text);
    while (pair != std::string_view::npos) {
        const std::size_t next = findTpPair(text.substr(pair + 1));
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

void rewriteBodyLine(RunContext& context, std::string_view text, std::string_view displayName,
                     std::uint32_t lineNumber) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    if (nul != nullptr) {
        text =
            text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    }
    writeStamped(context, text, findStampPosition(text), displayName, lineNumber, false);
}

// Hot: guarded by BM_RewriteBodyLine and BM_ScanSourceFile.
void rewriteBodyLineAt(RunContext& context, std::string_view text, std::size_t tpPair,
                       std::string_view displayName, std::uint32_t lineNumber) {
    const std::size_t stampAt = text.size() < kShortestStampable || tpPair == std::string_view::npos
                                    ? 0
                                    : stampPositionFrom(text, tpPair);
    writeStamped(context, text, stampAt, displayName, lineNumber, true);
}

}  // namespace kaldrex
