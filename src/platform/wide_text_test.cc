// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16 both ways, lone surrogates included, and the byte runs that are no UTF-8.
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kaldrex {
namespace {

std::wstring toWide(std::string_view utf8) {
    std::wstring wide(utf16Length(utf8), L'\0');
    utf8ToUtf16(utf8, wide.data());
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    std::string utf8(utf8Length(wide), '\0');
    utf16ToUtf8(wide, utf8.data());
    return utf8;
}

struct Pair {
    std::string utf8;
    std::wstring utf16;
};

TEST(WideText, ConvertsBothWays) {
    const std::vector<Pair> pairs = {
        {"", L""},
        {"a.asm", L"a.asm"},
        {"C:\\dir\\f\xC3\xBC.asm", L"C:\\dir\\f\u00FC.asm"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", {wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         {wchar_t(0x7F), wchar_t(0x80), wchar_t(0x7FF), wchar_t(0x800), wchar_t(0xFFFF),
          wchar_t(0xDBFF), wchar_t(0xDFFF)}},
        // A lone surrogate, legal in a wide file name, survives the way there and back.
        {"x\xED\xA0\x80y", {L'x', wchar_t(0xD800), L'y'}},
        {"\xED\xBF\xBF", {wchar_t(0xDFFF)}},
    };
    for (const Pair& pair : pairs) {
        EXPECT_EQ(toWide(pair.utf8), pair.utf16) << pair.utf8;
        EXPECT_EQ(toUtf8(pair.utf16), pair.utf8) << pair.utf8;
    }
}

TEST(WideText, RefusesWhatIsNoUtf8) {
    const std::vector<std::string> bytes = {
        "f\xFC.asm",         // a Latin-1 name
        "\xC3",              // cut off
        "\xE2\x82",          // cut off
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      // overlong
        "\xF0\x80\x80\xAF",  // overlong
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xF8\x88\x80\x80",  // no such lead byte
        "\x80",              // a continuation alone
        "\xC3\x28",          // a lead byte without its continuation
    };
    for (const std::string& text : bytes) {
        EXPECT_EQ(utf16Length(text), kNotUtf8) << text;
    }
}

}  // namespace
}  // namespace kaldrex
