// SPDX-License-Identifier: MIT
// Standard error writer shared by the driver and the scanner.
#include "common/messages.h"

#include <algorithm>
#include <memory>

#include "common/line_feeds.h"
#include "common/nothrow_memory.h"
#include "common/scan_hooks.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

// Room for every message with a path of ordinary length, line feeds doubled.
constexpr std::size_t kMessageRoom = 1024;

std::size_t copyOf(std::string_view text, char* to) {
    std::copy(text.begin(), text.end(), to);
    return text.size();
}

// The last resort when memory is short: the message leaves in several pieces.
template <typename Deliver>
void deliverInPieces(std::span<const std::string_view> parts, bool crLf, Deliver deliver) {
    char expanded[kMessageRoom] = {};
    for (std::string_view part : parts) {
        while (!part.empty()) {
            const std::string_view take = part.substr(0, kMessageRoom / 2);
            const std::size_t size =
                crLf ? expandLineFeeds(take, expanded) : copyOf(take, expanded);
            deliver(std::string_view(expanded, size));
            part.remove_prefix(take.size());
        }
    }
}

// Builds the message in its written form, each line feed stored as CR LF when `crLf` is
// set, and hands it to `deliver` whole.
template <typename Deliver>
void deliverMessage(std::span<const std::string_view> parts, bool crLf, Deliver deliver) {
    std::size_t room = 0;
    for (const std::string_view part : parts) {
        room += 2 * part.size();
    }
    char local[kMessageRoom] = {};
    std::unique_ptr<char[]> onHeap;
    char* message = local;
    if (room > sizeof local) {
        onHeap = allocateBytes(room);
        message = onHeap.get();
    }
    if (message == nullptr) {
        deliverInPieces(parts, crLf, deliver);
        return;
    }
    std::size_t size = 0;
    for (const std::string_view part : parts) {
        size += crLf ? expandLineFeeds(part, message + size) : copyOf(part, message + size);
    }
    deliver(std::string_view(message, size));
}

void writeLines(const ScanHooks& hooks, std::span<const std::string_view> parts, bool crLf) {
    if (hooks.takeMessage == nullptr) {
        deliverMessage(parts, crLf, writeBuiltMessage);
    } else {
        deliverMessage(parts, crLf,
                       [&](std::string_view message) { hooks.takeMessage(hooks.owner, message); });
    }
}

}  // namespace

void writeMessage(std::initializer_list<std::string_view> parts) {
    deliverMessage(std::span(parts.begin(), parts.size()), true, writeBuiltMessage);
}

void writeMessage(const ScanHooks& hooks, std::initializer_list<std::string_view> parts) {
    writeMessage(hooks, std::span(parts.begin(), parts.size()));
}

void writeMessage(const ScanHooks& hooks, std::span<const std::string_view> parts) {
    writeLines(hooks, parts, true);
}

void writeMessageInPlatformLines(const ScanHooks& hooks, std::span<const std::string_view> parts) {
    writeLines(hooks, parts, linesEndInCrLf());
}

void writeBuiltMessage(std::string_view message) {
    // Nothing useful can be done when standard error itself refuses a message.
    static_cast<void>(writeAll(kStandardError, message.data(), message.size()));
}

}  // namespace kaldrex
