// The tp=@ location stamp: "tp", blanks, "=", blanks, a run of "@" and then a blank or comma.
#include "extract/rewrite_body_line.h"

#include <charconv>
#include <cstring>

namespace kaldrex {
namespace {

constexpr std::size_t kShortestStampable = 4;

bool isT(char c) {
    return c == 't' || c == 'T';
}
bool isP(char c) {
    return c == 'p' || c == 'P';
}

std::size_t findTpPair(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (isT(text[i]) && isP(text[i + 1])) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    return at;
}

}  // namespace

std::size_t findStampPosition(std::string_view text) {
    if (text.size() < kShortestStampable) {
        return 0;
    }
    const std::size_t pair = findTpPair(text);
    if (pair == std::string_view::npos) {
        return 0;
    }
    std::size_t at = skipBlanks(text, pair + 2);
    if (at == text.size() || text[at] != '=') {
        return 0;
    }
    at = skipBlanks(text, at + 1);
    if (at == text.size() || text[at] != '@') {
        return 0;
    }
    while (at + 1 < text.size() && text[at + 1] == '@') {
        ++at;
    }
    if (at + 1 == text.size()) {
        return 0;
    }
    const char behind = text[at + 1];
    return behind == ' ' || behind == ',' ? at + 1 : 0;
}

void rewriteBodyLine(RunContext& context, std::string_view text, std::string_view displayName,
                     std::uint32_t lineNumber) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    if (nul != nullptr) {
        text =
            text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    }
    const std::size_t stampAt = findStampPosition(text);
    if (stampAt == 0) {
        writeToSink(context.output, text);
        return;
    }
    writeToSink(context.output, text.substr(0, stampAt));
    writeToSink(context.output, displayName);
    writeToSink(context.output, ",");
    char digits[16];
    const char* const digitsEnd = std::to_chars(digits, digits + sizeof digits, lineNumber).ptr;
    writeToSink(context.output,
                std::string_view(digits, static_cast<std::size_t>(digitsEnd - digits)));
    writeToSink(context.output, text.substr(stampAt));
}

}  // namespace kaldrex
