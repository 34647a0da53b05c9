// SPDX-License-Identifier: MIT
// Block reading with CR LF folded to LF and a final Ctrl-Z dropped, a step at a time, so the
// scanner sees clean text. Hot: guarded by BM_CleanText and BM_ScanSourceFile.
#include "common/source_reader.h"

#include <algorithm>
#include <cstring>

#include "common/nothrow_memory.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

// Room for a whole piece, a held-back byte and a useful read behind them.
constexpr std::size_t kSmallestBuffer = 1024;
// A file left for another one keeps at most this much buffer.
constexpr std::size_t kWaitingBuffer = std::size_t{64} * 1024;

// Cleans the next step of raw bytes into the clean text, folding each CR LF into LF and
// moving only the bytes behind a CR. A CR or Ctrl-Z that is the last raw byte before the end
// of the file is known is held back: the next read tells whether it is half of a CR LF, or
// the last byte of the file.
void cleanStep(SourceReader& reader) {
    char* const base = reader.buffer.bytes;
    std::size_t stepEnd = std::min(reader.rawEnd, reader.rawStart + kCleanStep);
    if (stepEnd == reader.rawEnd && (base[stepEnd - 1] == '\r' || base[stepEnd - 1] == kCtrlZ)) {
        if (!reader.atEnd) {
            --stepEnd;
        } else if (base[stepEnd - 1] == kCtrlZ) {
            --stepEnd;
            --reader.rawEnd;
        }
    }
    std::size_t from = reader.rawStart;
    std::size_t to = reader.cleanEnd;
    while (from < stepEnd) {
        const auto* cr = static_cast<const char*>(std::memchr(base + from, '\r', stepEnd - from));
        const std::size_t runEnd = cr ? static_cast<std::size_t>(cr - base) : stepEnd;
        if (to != from) {
            std::memmove(base + to, base + from, runEnd - from);
        }
        to += runEnd - from;
        from = runEnd;
        if (!cr) {
            break;
        }
        // The byte behind a CR is in the buffer: only the last raw byte is ever held back.
        if (runEnd + 1 == reader.rawEnd || base[runEnd + 1] != '\n') {
            base[to++] = '\r';
        }
        ++from;
    }
    reader.rawStart = from;
    reader.cleanEnd = to;
}

// Where the bytes kept begin when `kept` of them are moved to the front: so that they end at
// a kBlockAlignment boundary, where the next read lands.
std::size_t frontFor(const SourceReader& reader, std::size_t kept) {
    return reader.blockSize % kBlockAlignment == 0 ? alignedSize(kept) - kept : 0;
}

// Moves the text in hand and the raw bytes behind it to the front of a buffer of
// `capacity` bytes (rounded up to a multiple of kBlockAlignment), a new one when the size
// changes.
bool moveToFront(SourceReader& reader, std::size_t capacity) {
    capacity = alignedSize(capacity);
    char* const old = reader.buffer.bytes;
    AlignedBytes grown;
    if (capacity != reader.capacity) {
        grown = allocateAlignedBytes(capacity);
        if (grown.bytes == nullptr) {
            return false;
        }
    }
    char* const target = grown.bytes != nullptr ? grown.bytes : old;
    const std::size_t inHand = reader.cleanEnd - reader.start;
    const std::size_t raw = reader.rawEnd - reader.rawStart;
    const std::size_t front = frontFor(reader, inHand + raw);
    // Moved to the right, by less than kBlockAlignment, the raw bytes go first, clear of the
    // text in hand; moved to the left, the text in hand goes first, clear of the raw bytes.
    if (target == old && front > reader.start) {
        std::memmove(target + front + inHand, old + reader.rawStart, raw);
        std::memmove(target + front, old + reader.start, inHand);
    } else {
        std::memmove(target + front, old + reader.start, inHand);
        std::memmove(target + front + inHand, old + reader.rawStart, raw);
    }
    if (grown.bytes != nullptr) {
        reader.buffer = std::move(grown);
        reader.capacity = capacity;
    }
    reader.start = front;
    reader.cleanEnd = front + inHand;
    reader.rawStart = front + inHand;
    reader.rawEnd = front + inHand + raw;
    return true;
}

// A regular file gives less than asked only at its end. Once it has given the size it had
// when it was opened, a short read is taken for the end, which saves asking again only to be
// told so; a file that grew past that size is read until a read gives nothing.
void noteBytesRead(SourceReader& reader, std::size_t got, std::size_t asked) {
    if (!reader.sizeKnown) {
        return;
    }
    if (got > reader.unread) {
        reader.sizeKnown = false;
        return;
    }
    reader.unread -= got;
    reader.atEnd = reader.unread == 0 && got < asked;
}

// Reads the next block behind the raw bytes left; false at the end of the file, or when the
// buffer has no room left (the caller has not consumed enough of it).
bool readBlock(SourceReader& reader) {
    // Unless the bytes kept lie where moveToFront would put them, with nothing consumed before
    // them and no gap between them, they move there first.
    const std::size_t kept = reader.cleanEnd - reader.start + reader.rawEnd - reader.rawStart;
    if (reader.rawEnd != frontFor(reader, kept) + kept || reader.capacity < reader.fullCapacity) {
        // A buffer that cannot grow back goes on at the size it has.
        if (!moveToFront(reader, reader.fullCapacity)) {
            moveToFront(reader, reader.capacity);
        }
    }
    std::size_t ask = std::min(reader.capacity - reader.rawEnd, reader.blockSize);
    if (reader.positional) {
        if (reader.nextOffset >= reader.endOffset) {
            reader.atEnd = true;
            return false;
        }
        ask = static_cast<std::size_t>(
            std::min<std::uint64_t>(ask, reader.endOffset - reader.nextOffset));
    }
    if (ask == 0) {
        return false;
    }
    char* const into = reader.buffer.bytes + reader.rawEnd;
    const std::ptrdiff_t got = reader.positional
                                   ? readSomeAt(reader.fd, into, ask, reader.nextOffset)
                                   : readSome(reader.fd, into, ask);
    if (got > 0) {
        reader.rawEnd += static_cast<std::size_t>(got);
        reader.nextOffset += static_cast<std::uint64_t>(got);
        noteBytesRead(reader, static_cast<std::size_t>(got), ask);
        return true;
    }
    reader.readFailed = got < 0;
    reader.atEnd = true;
    return false;
}

}  // namespace

bool startReader(SourceReader& reader, int fd, std::size_t blockSize, bool isRegular,
                 std::uint64_t fileSize) {
    std::size_t capacity = blockSize;
    if (isRegular && fileSize < capacity) {
        // One more byte than the file lets the first read see its end in most cases.
        capacity = static_cast<std::size_t>(fileSize) + 1;
    }
    reader = SourceReader{};
    reader.fd = fd;
    reader.capacity = alignedSize(std::max(capacity, kSmallestBuffer));
    reader.fullCapacity = reader.capacity;
    reader.blockSize = std::max<std::size_t>(blockSize, 1);
    reader.sizeKnown = isRegular;
    reader.unread = isRegular ? fileSize : 0;
    reader.buffer = allocateAlignedBytes(reader.capacity);
    return reader.buffer.bytes != nullptr;
}

bool startReaderOnRange(SourceReader& reader, int fd, std::size_t blockSize, FileRange range) {
    const std::uint64_t size = range.end > range.begin ? range.end - range.begin : 0;
    if (!startReader(reader, fd, blockSize, true, size)) {
        return false;
    }
    // The end of a part is where it is cut, or where the file ends for the last one; the
    // size of the whole file tells neither.
    reader.sizeKnown = false;
    reader.positional = true;
    reader.nextOffset = range.begin;
    reader.endOffset = range.end;
    return true;
}

void startReaderOnText(SourceReader& reader, std::string_view text) {
    reader = SourceReader{};
    reader.capacity = alignedSize(std::max(text.size(), kSmallestBuffer));
    reader.fullCapacity = reader.capacity;
    reader.blockSize = reader.capacity;
    reader.buffer = allocateAlignedBytes(reader.capacity);
    if (reader.buffer.bytes == nullptr) {
        // Tests and benchmarks only: a reader that gives no text.
        reader.atEnd = true;
        return;
    }
    std::memcpy(reader.buffer.bytes, text.data(), text.size());
    reader.rawEnd = text.size();
    reader.atEnd = true;
}

bool readAhead(SourceReader& reader) {
    return !reader.atEnd && readBlock(reader);
}

void takeAsClean(SourceReader& reader, std::size_t bytes) {
    std::size_t end = reader.start + bytes;
    if (end <= reader.cleanEnd) {
        return;
    }
    if (end == reader.rawEnd && reader.buffer.bytes[end - 1] == kCtrlZ) {
        --end;
        if (reader.atEnd) {
            --reader.rawEnd;
            reader.droppedCtrlZ = true;
        }
    }
    reader.cleanEnd = end;
    reader.rawStart = end;
}

bool readMore(SourceReader& reader) {
    const std::size_t before = reader.cleanEnd - reader.start;
    for (;;) {
        while (reader.rawStart < reader.rawEnd) {
            const std::size_t rawBefore = reader.rawStart;
            cleanStep(reader);
            if (reader.cleanEnd - reader.start > before) {
                return true;
            }
            if (reader.rawStart == rawBefore) {
                break;  // only a held-back byte is left
            }
        }
        if (reader.atEnd || !readBlock(reader)) {
            // Once the end is known, a held-back CR is an ordinary character and a held-back
            // Ctrl-Z is the last byte of the file, dropped.
            if (reader.atEnd && reader.rawStart < reader.rawEnd) {
                cleanStep(reader);
            }
            return reader.cleanEnd - reader.start > before;
        }
    }
}

void leaveForAWhile(SourceReader& reader) {
    if (reader.capacity <= kWaitingBuffer) {
        return;
    }
    if (!reader.cleansAhead && reader.cleanEnd == reader.rawStart) {
        // Text taken as clean straight from the raw bytes is those bytes, a dropped final
        // Ctrl-Z behind them: all go back to the file and are taken again later.
        reader.cleanEnd = reader.start;
        reader.rawStart = reader.start;
        reader.rawEnd += reader.droppedCtrlZ ? 1 : 0;
        reader.droppedCtrlZ = false;
    }
    const std::size_t raw = reader.rawEnd - reader.rawStart;
    if (raw > 0 && reader.positional) {
        reader.nextOffset -= raw;
        reader.rawEnd = reader.rawStart;
        reader.atEnd = reader.readFailed;
    } else if (raw > 0 && rewindBy(reader.fd, raw)) {
        reader.rawEnd = reader.rawStart;
        reader.unread += raw;
        reader.atEnd = reader.readFailed;
    }
    const std::size_t keep = reader.cleanEnd - reader.start + reader.rawEnd - reader.rawStart;
    if (keep + kSmallestBuffer <= kWaitingBuffer) {
        // Room for a read behind what is kept. A buffer that cannot be had smaller stays.
        moveToFront(reader, keep + kSmallestBuffer);
    }
}

}  // namespace kaldrex
