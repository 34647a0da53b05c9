// SPDX-License-Identifier: MIT
// Decimal digits through std::to_chars, the one number formatter of the tool.
#include "common/decimal.h"

#include <charconv>

namespace kaldrex {

Decimal decimal(std::uint32_t value) {
    Decimal number{};
    const auto result =
        std::to_chars(number.digits.data(), number.digits.data() + number.digits.size(), value);
    number.size = static_cast<std::size_t>(result.ptr - number.digits.data());
    return number;
}

}  // namespace kaldrex
