// SPDX-License-Identifier: MIT
// How the side files write the bytes of a run: UTF-8 as it is, every other byte shown so
// that it can be told back. Markup text, JSON strings and URL paths.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/plain_file_writer.h"

namespace kaldrex {

// The length of the well-formed UTF-8 character at the start of `text`, or 0 when its first
// byte begins none (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t utf8CharacterLength(std::string_view text);

bool isUtf8(std::string_view text);

// `text` as HTML text or attribute value: & < > " escaped; a byte that begins no UTF-8
// character and a control character other than tab and line feed as <span class="byte">
// holding \xHH, two capital hex digits, so that the page shows it and can be read back.
void putHtmlText(PlainFileWriter& writer, std::string_view text);

// `text` as a JSON string, quotes included. A byte that begins no UTF-8 character becomes
// U+FFFD; the caller adds the bytes as hex when isUtf8 is false.
void putJsonString(PlainFileWriter& writer, std::string_view text);

// `bytes` as lower-case hex, two digits a byte, quotes included.
void putJsonHex(PlainFileWriter& writer, std::string_view bytes);

// `path` for the path of a URL: every byte but letters, digits and "-._~/" as %HH.
void putUrlPath(PlainFileWriter& writer, std::string_view path);

}  // namespace kaldrex
