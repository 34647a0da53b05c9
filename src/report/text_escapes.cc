// SPDX-License-Identifier: MIT
// Escapes for the side files, byte by byte.
#include "report/text_escapes.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kaldrex {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

unsigned byteAt(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]);
}

bool isContinuation(std::string_view text, std::size_t at) {
    return at < text.size() && (byteAt(text, at) & 0xC0U) == 0x80U;
}

void putHexByte(PlainFileWriter& writer, unsigned byte, std::string_view digits) {
    putByte(writer, digits[byte >> 4]);
    putByte(writer, digits[byte & 0xFU]);
}

bool isShownAsByte(unsigned byte) {
    return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F;
}

// Bytes that go into markup text as they are: printable ASCII but & < > ", tab and line feed.
constexpr std::array<bool, 256> kHtmlPlain = [] {
    std::array<bool, 256> plain{};
    for (unsigned byte = 0x20; byte < 0x7F; ++byte) {
        plain[byte] = byte != '&' && byte != '<' && byte != '>' && byte != '"';
    }
    plain['\t'] = true;
    plain['\n'] = true;
    return plain;
}();

// Bytes that go into a JSON string as they are: printable ASCII but " and backslash.
constexpr std::array<bool, 256> kJsonPlain = [] {
    std::array<bool, 256> plain{};
    for (unsigned byte = 0x20; byte < 0x7F; ++byte) {
        plain[byte] = byte != '"' && byte != '\\';
    }
    return plain;
}();

// Eight bytes at a time: whether a word holds a byte below `limit` (at most 0x80), or one
// equal to `byte`, told for all eight at once with the borrow of a subtraction.
constexpr std::uint64_t kEveryByte = 0x0101010101010101U;
constexpr std::uint64_t kHighBits = 0x8080808080808080U;

constexpr std::uint64_t bytesBelow(std::uint64_t word, unsigned limit) {
    return (word - kEveryByte * limit) & ~word & kHighBits;
}

constexpr std::uint64_t bytesEqual(std::uint64_t word, unsigned byte) {
    return bytesBelow(word ^ (kEveryByte * byte), 1);
}

// Whether every byte of `word` is printable ASCII, DEL and `stops` not among them.
constexpr bool isPlainWord(std::uint64_t word, std::string_view stops) {
    std::uint64_t found = (word & kHighBits) | bytesBelow(word, 0x20) | bytesEqual(word, 0x7F);
    for (const char stop : stops) {
        found |= bytesEqual(word, static_cast<unsigned char>(stop));
    }
    return found == 0;
}

// The length of the run at the start of `text` of bytes that `plain` lets through, `stops`
// being the printable ones it does not. Hot: the side files' text is mostly such runs
// (bench/run, tree, with KALDREX_HTML and KALDREX_JSON): words of eight bytes go first.
std::size_t plainRun(std::string_view text, const std::array<bool, 256>& plain,
                     std::string_view stops) {
    std::size_t at = 0;
    while (at + sizeof(std::uint64_t) <= text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (!isPlainWord(word, stops)) {
            break;
        }
        at += sizeof word;
    }
    while (at < text.size() && plain[byteAt(text, at)]) {
        ++at;
    }
    return at;
}

bool isUrlSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::size_t utf8CharacterLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const unsigned lead = byteAt(text, 0);
    if (lead < 0x80) {
        return 1;
    }
    // The second byte's range rules out overlong forms, surrogates and code points past
    // U+10FFFF, as the Unicode table of well-formed sequences has it.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byteAt(text, 1) < low || byteAt(text, 1) > high) {
        return 0;
    }
    for (std::size_t at = 2; at < length; ++at) {
        if (!isContinuation(text, at)) {
            return 0;
        }
    }
    return length;
}

bool isUtf8(std::string_view text) {
    while (text.size() >= sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data(), sizeof word);
        if ((word & kHighBits) != 0) {
            break;
        }
        text.remove_prefix(sizeof word);
    }
    while (!text.empty()) {
        if (byteAt(text, 0) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = utf8CharacterLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

void putHtmlText(PlainFileWriter& writer, std::string_view text) {
    while (!text.empty()) {
        const std::size_t plain = plainRun(text, kHtmlPlain, "&<>\"");
        if (plain > 0) {
            putText(writer, text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        const std::size_t length = utf8CharacterLength(text);
        const unsigned byte = byteAt(text, 0);
        if (length == 0 || isShownAsByte(byte)) {
            putText(writer, R"(<span class=b>\x)");
            putHexByte(writer, byte, kHexDigits);
            putText(writer, "</span>");
            text.remove_prefix(1);
            continue;
        }
        switch (text[0]) {
            case '&':
                putText(writer, "&amp;");
                break;
            case '<':
                putText(writer, "&lt;");
                break;
            case '>':
                putText(writer, "&gt;");
                break;
            case '"':
                putText(writer, "&quot;");
                break;
            default:
                putText(writer, text.substr(0, length));
                break;
        }
        text.remove_prefix(length);
    }
}

void putJsonString(PlainFileWriter& writer, std::string_view text) {
    putByte(writer, '"');
    while (!text.empty()) {
        const std::size_t plain = plainRun(text, kJsonPlain, "\"\\");
        if (plain > 0) {
            putText(writer, text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        const std::size_t length = utf8CharacterLength(text);
        const unsigned byte = byteAt(text, 0);
        if (length == 0) {
            putText(writer, kReplacementCharacter);
            text.remove_prefix(1);
            continue;
        }
        if (byte == '"' || byte == '\\') {
            putByte(writer, '\\');
            putByte(writer, text[0]);
        } else if (byte < 0x20 || byte == 0x7F) {
            putText(writer, "\\u00");
            putHexByte(writer, byte, kLowerHexDigits);
        } else {
            putText(writer, text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    putByte(writer, '"');
}

void putJsonHex(PlainFileWriter& writer, std::string_view bytes) {
    putByte(writer, '"');
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        putHexByte(writer, byteAt(bytes, at), kLowerHexDigits);
    }
    putByte(writer, '"');
}

void putUrlPath(PlainFileWriter& writer, std::string_view path) {
    for (const char c : path) {
        if (isUrlSafe(c)) {
            putByte(writer, c);
        } else {
            putByte(writer, '%');
            putHexByte(writer, static_cast<unsigned char>(c), kHexDigits);
        }
    }
}

}  // namespace kaldrex
