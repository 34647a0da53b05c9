// SPDX-License-Identifier: MIT
// Decimal digits of a count or line number, for the location stamps and the summary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kaldrex {

// The digits, held by value: no allocation, so a stamp costs nothing on the per-line path.
struct Decimal {
    std::array<char, 10> digits{};  // 4294967295 has ten
    std::size_t size = 0;
    [[nodiscard]] std::string_view text() const { return {digits.data(), size}; }
};

// The digits of `value`, without sign, leading zeros or blanks.
Decimal decimal(std::uint32_t value);

}  // namespace kaldrex
