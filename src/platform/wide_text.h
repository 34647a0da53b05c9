// SPDX-License-Identifier: MIT
// Conversion between the tool's UTF-8 text and the UTF-16 of system calls that take wide text.
#pragma once

#include <cstddef>
#include <string_view>

namespace kaldrex {

inline constexpr std::size_t kNotUtf8 = static_cast<std::size_t>(-1);

// The UTF-16 units `utf8` decodes to, or kNotUtf8 when it is no valid UTF-8. An encoded lone
// surrogate is accepted, so every name a wide call can deliver comes back unchanged.
std::size_t utf16Length(std::string_view utf8);
// Decodes `utf8`, which utf16Length accepted, into utf16Length(utf8) units at `out`.
void utf8ToUtf16(std::string_view utf8, wchar_t* out);

// The bytes `utf16` encodes to; a lone surrogate takes three bytes like any other unit.
std::size_t utf8Length(std::wstring_view utf16);
// Encodes `utf16` into utf8Length(utf16) bytes at `out`.
void utf16ToUtf8(std::wstring_view utf16, char* out);

}  // namespace kaldrex
