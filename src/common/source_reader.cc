// SPDX-License-Identifier: MIT
// Block reading with CR LF folded to LF and a final Ctrl-Z dropped, once per block, so the
// scanner sees clean pieces. Hot: guarded by BM_CutEveryPiece and BM_SkipAndCutPieces.
#include "common/source_reader.h"

#include <algorithm>
#include <cstring>

#include "common/nothrow_memory.h"
#include "common/platform.h"

namespace kaldrex {
namespace {

constexpr char kCtrlZ = 0x1A;
// Room for a whole piece, a held-back byte and a useful read behind them.
constexpr std::size_t kSmallestBuffer = 1024;

// The offset of the first line feed among the `limit` bytes of the piece in hand, or `limit`.
// Whole chunks are quicker than memchr on a short line; near the end of the buffer's text,
// where whole chunks would run past it, memchr takes over.
std::size_t findLineFeed(const SourceReader& reader, std::size_t limit) {
    const char* const pieceStart = reader.buffer.get() + reader.start;
    if (reader.capacity - reader.start >= kPieceLimit + 1) {
        return lineFeedOffset(pieceStart, limit);
    }
    const void* lineFeed = std::memchr(pieceStart, '\n', limit);
    return lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - pieceStart)
                    : limit;
}

void findNextNul(SourceReader& reader) {
    const char* from = reader.buffer.get() + reader.start;
    const auto* nul =
        static_cast<const char*>(std::memchr(from, '\0', reader.cleanEnd - reader.start));
    reader.nextNul = nul ? static_cast<std::size_t>(nul - reader.buffer.get()) : reader.cleanEnd;
}

// Folds each CR LF in the bytes just read into LF, moving only the bytes behind a CR. A CR
// or Ctrl-Z at the very end is held back until the next read tells what follows it.
void cleanNewBytes(SourceReader& reader) {
    char* const base = reader.buffer.get();
    std::size_t from = reader.cleanEnd;
    std::size_t to = reader.cleanEnd;
    const std::size_t end = reader.rawEnd;
    while (from < end) {
        const auto* cr = static_cast<const char*>(std::memchr(base + from, '\r', end - from));
        const std::size_t runEnd = cr ? static_cast<std::size_t>(cr - base) : end;
        if (to != from) {
            std::memmove(base + to, base + from, runEnd - from);
        }
        to += runEnd - from;
        from = runEnd;
        if (!cr) {
            break;
        }
        if (runEnd + 1 == end) {
            base[to] = '\r';
            reader.cleanEnd = to;
            reader.rawEnd = to + 1;
            return;
        }
        if (base[runEnd + 1] != '\n') {
            base[to++] = '\r';
        }
        ++from;
    }
    const bool holdCtrlZ = to > reader.cleanEnd && base[to - 1] == kCtrlZ;
    reader.rawEnd = to;
    reader.cleanEnd = holdCtrlZ ? to - 1 : to;
}

// At the end of the file a held-back CR is an ordinary character and a Ctrl-Z is dropped.
void releaseHeldByte(SourceReader& reader) {
    if (reader.rawEnd > reader.cleanEnd && reader.buffer[reader.cleanEnd] == '\r') {
        reader.cleanEnd = reader.rawEnd;
    }
    reader.rawEnd = reader.cleanEnd;
}

void refill(SourceReader& reader) {
    char* const base = reader.buffer.get();
    if (reader.start > 0) {
        std::memmove(base, base + reader.start, reader.rawEnd - reader.start);
        reader.cleanEnd -= reader.start;
        reader.rawEnd -= reader.start;
        reader.start = 0;
    }
    const std::size_t ask = std::min(reader.capacity - reader.rawEnd, reader.blockSize);
    const long got = readSome(reader.fd, base + reader.rawEnd, ask);
    if (got > 0) {
        reader.rawEnd += static_cast<std::size_t>(got);
        cleanNewBytes(reader);
    } else {
        reader.readFailed = got < 0;
        reader.atEnd = true;
        releaseHeldByte(reader);
    }
    findNextNul(reader);
}

}  // namespace

bool startReader(SourceReader& reader, int fd, std::size_t blockSize) {
    std::uint64_t fileSize = 0;
    std::size_t capacity = blockSize;
    if (regularFileSize(fd, fileSize) && fileSize < capacity) {
        // One more byte than the file lets the first read see its end in most cases.
        capacity = static_cast<std::size_t>(fileSize) + 1;
    }
    reader = SourceReader{};
    reader.fd = fd;
    reader.capacity = std::max(capacity, kSmallestBuffer);
    reader.blockSize = std::max<std::size_t>(blockSize, 1);
    reader.buffer = allocateBytes(reader.capacity);
    return reader.buffer != nullptr;
}

void startReaderOnText(SourceReader& reader, std::string_view text) {
    reader = SourceReader{};
    reader.capacity = std::max(text.size(), kSmallestBuffer);
    reader.blockSize = reader.capacity;
    reader.buffer = std::make_unique_for_overwrite<char[]>(reader.capacity);
    std::memcpy(reader.buffer.get(), text.data(), text.size());
    reader.rawEnd = text.size();
    cleanNewBytes(reader);
    reader.atEnd = true;
    releaseHeldByte(reader);
    findNextNul(reader);
}

std::uint32_t skipPieces(SourceReader& reader, const LeadBytes& lead) {
    const char* const clean = reader.buffer.get() + reader.start;
    const PieceSkip skip =
        skipPiecesIn(std::string_view(clean, reader.cleanEnd - reader.start), lead);
    reader.start += skip.bytes;
    if (reader.nextNul < reader.start) {
        findNextNul(reader);
    }
    return skip.pieces;
}

bool nextPiece(SourceReader& reader, std::string_view& text) {
    for (;;) {
        const std::size_t available = reader.cleanEnd - reader.start;
        const std::size_t limit = std::min(available, kPieceLimit);
        const char* const pieceStart = reader.buffer.get() + reader.start;
        const std::size_t lineFeed = findLineFeed(reader, limit);
        if (lineFeed < limit || available >= kPieceLimit || (reader.atEnd && available > 0)) {
            const std::size_t length = lineFeed < limit ? lineFeed + 1 : limit;
            const std::size_t pieceEnd = reader.start + length;
            const std::size_t textEnd = std::min(pieceEnd, reader.nextNul);
            text = std::string_view(pieceStart, textEnd - reader.start);
            reader.start = pieceEnd;
            if (reader.nextNul < pieceEnd) {
                findNextNul(reader);
            }
            return true;
        }
        if (reader.atEnd) {
            return false;
        }
        refill(reader);
    }
}

}  // namespace kaldrex
