// SPDX-License-Identifier: MIT
// Standard error writer shared by the driver and the scanner.
#include "common/messages.h"

#include <charconv>

#include "common/line_feeds.h"
#include "common/platform.h"

namespace kaldrex {
namespace {
constexpr int kStandardError = 2;
}

void writeMessage(std::initializer_list<std::string_view> parts) {
    std::string message;
    for (const std::string_view part : parts) {
        appendExpanded(message, part);
    }
    // Nothing useful can be done when standard error itself refuses a message.
    static_cast<void>(writeAll(kStandardError, message.data(), message.size()));
}

std::string decimal(std::uint32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

}  // namespace kaldrex
