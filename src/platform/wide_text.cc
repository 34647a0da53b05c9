// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16 by hand: system conversions replace lone surrogates, which file names on
// some systems may hold, so a name would not survive the way from the command line to the open.
#include "platform/wide_text.h"

#include <cstdint>

namespace kaldrex {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kHighSurrogate = 0xD800;
constexpr char32_t kLowSurrogate = 0xDC00;
constexpr char32_t kAfterSurrogates = 0xE000;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0u) == 0x80u;
}

// Decodes the code point at the front of `rest` and drops its bytes; false on a malformed,
// overlong, cut-off or out-of-range sequence.
bool decodeOne(std::string_view& rest, char32_t& point) {
    const auto lead = static_cast<unsigned char>(rest[0]);
    std::size_t length = 1;
    char32_t smallest = 0;
    if (lead < 0x80u) {
        point = lead;
    } else if ((lead & 0xE0u) == 0xC0u) {
        length = 2;
        smallest = 0x80;
        point = lead & 0x1Fu;
    } else if ((lead & 0xF0u) == 0xE0u) {
        length = 3;
        smallest = 0x800;
        point = lead & 0x0Fu;
    } else if ((lead & 0xF8u) == 0xF0u) {
        length = 4;
        smallest = kFirstSupplementary;
        point = lead & 0x07u;
    } else {
        return false;
    }
    if (rest.size() < length) {
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(rest[i]);
        if (!isContinuation(next)) {
            return false;
        }
        point = (point << 6u) | (next & 0x3Fu);
    }
    rest.remove_prefix(length);
    return point >= smallest && point <= kLastCodePoint;
}

std::size_t unitsOf(char32_t point) {
    return point >= kFirstSupplementary ? 2 : 1;
}

// The code point of the units at the front of `rest`, dropping them: a surrogate pair gives
// one point, a lone surrogate stands for itself.
char32_t takePoint(std::wstring_view& rest) {
    const auto first = static_cast<char32_t>(static_cast<std::uint16_t>(rest[0]));
    if (first >= kHighSurrogate && first < kLowSurrogate && rest.size() > 1) {
        const auto second = static_cast<char32_t>(static_cast<std::uint16_t>(rest[1]));
        if (second >= kLowSurrogate && second < kAfterSurrogates) {
            rest.remove_prefix(2);
            return kFirstSupplementary + ((first - kHighSurrogate) << 10u) +
                   (second - kLowSurrogate);
        }
    }
    rest.remove_prefix(1);
    return first;
}

std::size_t bytesOf(char32_t point) {
    if (point < 0x80) {
        return 1;
    }
    if (point < 0x800) {
        return 2;
    }
    return point < kFirstSupplementary ? 3 : 4;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    char32_t point = 0;
    while (!utf8.empty()) {
        if (!decodeOne(utf8, point)) {
            return kNotUtf8;
        }
        units += unitsOf(point);
    }
    return units;
}

void utf8ToUtf16(std::string_view utf8, wchar_t* out) {
    char32_t point = 0;
    while (!utf8.empty() && decodeOne(utf8, point)) {
        if (point >= kFirstSupplementary) {
            point -= kFirstSupplementary;
            *out++ = static_cast<wchar_t>(kHighSurrogate + (point >> 10u));
            *out++ = static_cast<wchar_t>(kLowSurrogate + (point & 0x3FFu));
        } else {
            *out++ = static_cast<wchar_t>(point);
        }
    }
}

std::size_t utf8Length(std::wstring_view utf16) {
    std::size_t bytes = 0;
    while (!utf16.empty()) {
        bytes += bytesOf(takePoint(utf16));
    }
    return bytes;
}

void utf16ToUtf8(std::wstring_view utf16, char* out) {
    while (!utf16.empty()) {
        char32_t point = takePoint(utf16);
        const std::size_t length = bytesOf(point);
        if (length == 1) {
            *out++ = static_cast<char>(point);
            continue;
        }
        constexpr unsigned kLeadMarks[] = {0, 0, 0xC0u, 0xE0u, 0xF0u};
        for (std::size_t i = length - 1; i > 0; --i) {
            out[i] = static_cast<char>(0x80u | (point & 0x3Fu));
            point >>= 6u;
        }
        out[0] = static_cast<char>(kLeadMarks[length] | point);
        out += length;
    }
}

}  // namespace kaldrex
