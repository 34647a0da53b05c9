// SPDX-License-Identifier: MIT
// Messages to standard error: each one leaves whole, in one write, as a text stream.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kaldrex {

// Writes the parts one after the other as a single message. User text (paths) is passed as
// a part of its own and never interpreted.
void writeMessage(std::initializer_list<std::string_view> parts);

// Decimal digits of an unsigned number, for building messages and stamps.
std::string decimal(std::uint32_t value);

}  // namespace kaldrex
