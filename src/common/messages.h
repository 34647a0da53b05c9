// SPDX-License-Identifier: MIT
// Messages to standard error: each one leaves whole, in one write, as a text stream.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

namespace kaldrex {

// Writes the parts one after the other as a single message. User text (paths) is passed as
// a part of its own and never interpreted.
void writeMessage(std::initializer_list<std::string_view> parts);

struct ScanHooks;

// The same for a scan: written now, or handed to the scan's hooks when they take messages.
void writeMessage(const ScanHooks& hooks, std::initializer_list<std::string_view> parts);
// The same with the parts in an array, for a message put together from several lists.
void writeMessage(const ScanHooks& hooks, std::span<const std::string_view> parts);

// The same with each line ending as the lines of the system end (LF alone on POSIX, CR LF on
// Windows), for lines that other programs read back, such as warnings.
void writeMessageInPlatformLines(const ScanHooks& hooks, std::span<const std::string_view> parts);

// Writes a message already in its written form, as writeMessage built it.
void writeBuiltMessage(std::string_view message);

}  // namespace kaldrex
