// SPDX-License-Identifier: MIT
// Packs the side files' notes: a kind byte, the line, the column or the site's length, each
// number in four bytes lowest first, then the site and the text.
#include "common/scan_notes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "common/nothrow_memory.h"
#include "common/run_context.h"
#include "common/scan_hooks.h"

namespace kaldrex {
namespace {

// Turns positions and problems into byte strings that go out through countScanEvent, and reads
// them back. Every note starts with a head of one fixed size, whose third field depends on the
// event: a stamp's column, a problem's site length, or zero. The bytes live only as long as the
// noting call, so a receiver that keeps a note must copy it. What readScanNote gives are views
// into the payload, which must outlive them.
constexpr std::size_t kNumberSize = 4;
constexpr std::size_t kHeadSize = 1 + 2 * kNumberSize;
// Room for a problem with a path of ordinary length without going to the heap.
constexpr std::size_t kLocalRoom = 512;

void putNumber(char* at, std::uint32_t number) {
    for (std::size_t i = 0; i < kNumberSize; ++i) {
        // For example, 300 is stored as the bytes 0x2c, 0x01, 0, 0.
        at[i] = static_cast<char>((number >> (8 * i)) & 0xff);
    }
}

std::uint32_t numberAt(const char* at) {
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < kNumberSize; ++i) {
        // Without the step through unsigned char, a byte of 0x80 or more would be sign-extended
        // where char is signed and spoil the higher bits.
        number |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    return number;
}

void putHead(char* at, ProblemKind kind, std::uint32_t lineNumber, std::uint32_t third) {
    at[0] = static_cast<char>(kind);
    putNumber(at + 1, lineNumber);
    putNumber(at + 1 + kNumberSize, third);
}

}  // namespace

void noteGroupAt(RunContext& context, std::uint32_t lineNumber) {
    std::array<char, kHeadSize> head{};
    // The kind has no meaning for this event; kNotOpened merely fills its byte.
    putHead(head.data(), ProblemKind::kNotOpened, lineNumber, 0);
    countScanEvent(context, ScanEvent::kGroupAt, std::string_view(head.data(), head.size()));
}

void noteIncludeAt(RunContext& context, std::uint32_t lineNumber) {
    std::array<char, kHeadSize> head{};
    putHead(head.data(), ProblemKind::kNotOpened, lineNumber, 0);
    countScanEvent(context, ScanEvent::kIncludeAt, std::string_view(head.data(), head.size()));
}

void noteStamp(RunContext& context, std::uint32_t lineNumber, std::uint32_t column) {
    std::array<char, kHeadSize> head{};
    putHead(head.data(), ProblemKind::kNotOpened, lineNumber, column);
    countScanEvent(context, ScanEvent::kStamp, std::string_view(head.data(), head.size()));
}

void noteProblem(RunContext& context, ProblemKind kind, std::string_view site,
                 std::uint32_t lineNumber, std::span<const std::string_view> text) {
    std::size_t size = kHeadSize + site.size();
    for (const std::string_view part : text) {
        size += part.size();
    }
    std::array<char, kLocalRoom> local{};
    std::unique_ptr<char[]> onHeap;
    char* payload = local.data();
    // A note of exactly 512 bytes still fits the local array; one of 513 goes to the heap.
    if (size > local.size()) {
        onHeap = allocateBytes(size);
        payload = onHeap.get();
    }
    std::size_t room = size;
    if (payload == nullptr) {
        // Without memory the problem is still told, cut to the room at hand.
        payload = local.data();
        room = local.size();
        // At most 503 bytes of site stay beside the 9 of the head, so `room - used` below cannot
        // wrap round.
        site = site.substr(0, room - kHeadSize);
    }
    // Written after any cut, so that the stored length matches the site bytes that follow and the
    // reader splits at the right place.
    putHead(payload, kind, lineNumber, static_cast<std::uint32_t>(site.size()));
    std::size_t used = kHeadSize;
    // An empty view may hold a null pointer, which memcpy must not be given even for no bytes.
    if (!site.empty()) {
        std::memcpy(payload + used, site.data(), site.size());
        used += site.size();
    }
    for (const std::string_view part : text) {
        // Only a note cut for want of memory runs out of room here; its later parts then add
        // nothing.
        const std::size_t take = std::min(part.size(), room - used);
        if (take > 0) {
            std::memcpy(payload + used, part.data(), take);
            used += take;
        }
    }
    countScanEvent(context, ScanEvent::kProblem, std::string_view(payload, used));
}

bool readScanNote(ScanEvent event, std::string_view payload, ScanNote& note) {
    if (payload.size() < kHeadSize) {
        return false;
    }
    note.kind = static_cast<ProblemKind>(payload[0]);
    note.lineNumber = numberAt(payload.data() + 1);
    const std::uint32_t third = numberAt(payload.data() + 1 + kNumberSize);
    payload.remove_prefix(kHeadSize);
    note.column = event == ScanEvent::kStamp ? third : 0;
    const std::size_t siteSize = event == ScanEvent::kProblem ? third : 0;
    // Checked before the split, because substr throws when its start lies past the end. On this
    // failure the kind, line and column of `note` are already overwritten.
    if (siteSize > payload.size()) {
        return false;
    }
    note.site = payload.substr(0, siteSize);
    note.text = payload.substr(siteSize);
    return true;
}

}  // namespace kaldrex
