// Block reading with CR LF folded to LF and a final Ctrl-Z dropped, once per block, so the
// scanner sees clean pieces. Hot: guarded by the piece cutting benchmark.
#include "common/source_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/posix_file.h"

namespace kaldrex {
namespace {

constexpr char kCtrlZ = 0x1A;
// Room for a whole piece, a held-back byte and a useful read behind them.
constexpr std::size_t kSmallestBuffer = 1024;

bool isWanted(const FirstBytes& wanted, char c) {
    return c == wanted[0] || c == wanted[1] || c == wanted[2];
}

std::size_t lowestBit(std::uint64_t bits) { return static_cast<std::size_t>(std::countr_zero(bits)); }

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

void startReader(SourceReader& reader, int fd, std::size_t blockSize) {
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
    reader.buffer = std::make_unique<char[]>(reader.capacity);
}

void startReaderOnText(SourceReader& reader, std::string_view text) {
    reader = SourceReader{};
    reader.capacity = std::max(text.size(), kSmallestBuffer);
    reader.blockSize = reader.capacity;
    reader.buffer = std::make_unique<char[]>(reader.capacity);
    std::memcpy(reader.buffer.get(), text.data(), text.size());
    reader.rawEnd = text.size();
    cleanNewBytes(reader);
    reader.atEnd = true;
    releaseHeldByte(reader);
    findNextNul(reader);
}

ChunkMasks chunkMasksPortable(const char* chunk, const FirstBytes& wanted) {
    ChunkMasks masks;
    for (std::size_t i = 0; i < kChunkSize; ++i) {
        masks.lineFeeds |= std::uint64_t{chunk[i] == '\n'} << i;
        masks.wanted |= std::uint64_t{isWanted(wanted, chunk[i])} << i;
    }
    return masks;
}

#if defined(__SSE2__)
// SSE2 is part of every x86-64 processor, so this needs no check at run time.
ChunkMasks chunkMasks(const char* chunk, const FirstBytes& wanted) {
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i first = _mm_set1_epi8(wanted[0]);
    const __m128i second = _mm_set1_epi8(wanted[1]);
    const __m128i third = _mm_set1_epi8(wanted[2]);
    ChunkMasks masks;
    for (std::size_t i = 0; i < kChunkSize; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + i));
        const __m128i isWantedByte = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(bytes, second)),
            _mm_cmpeq_epi8(bytes, third));
        const auto lineFeeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)));
        const auto wantedBytes = static_cast<unsigned>(_mm_movemask_epi8(isWantedByte));
        masks.lineFeeds |= std::uint64_t{lineFeeds} << i;
        masks.wanted |= std::uint64_t{wantedBytes} << i;
    }
    return masks;
}
#else
ChunkMasks chunkMasks(const char* chunk, const FirstBytes& wanted) {
    return chunkMasksPortable(chunk, wanted);
}
#endif

namespace {

// Passes over the pieces of one chunk one line feed at a time, long lines included. `skip`
// holds the start of the piece in hand; gives true when it stops at a wanted piece.
bool skipPiecesOfChunk(const char* base, std::size_t chunkStart, std::uint64_t lineFeeds,
                       const FirstBytes& wanted, PieceSkip& skip) {
    const std::size_t chunkEnd = chunkStart + kChunkSize;
    for (; lineFeeds != 0; lineFeeds &= lineFeeds - 1) {
        const std::size_t lineFeed = chunkStart + lowestBit(lineFeeds);
        // A line longer than a piece is cut every kPieceLimit bytes before its line feed.
        while (lineFeed - skip.bytes >= kPieceLimit) {
            ++skip.pieces;
            skip.bytes += kPieceLimit;
            if (isWanted(wanted, base[skip.bytes])) {
                return true;
            }
        }
        ++skip.pieces;
        skip.bytes = lineFeed + 1;
        if (skip.bytes < chunkEnd && isWanted(wanted, base[skip.bytes])) {
            return true;
        }
    }
    // Behind the last line feed, whole pieces of a long line may end in this chunk.
    while (chunkEnd - skip.bytes >= kPieceLimit) {
        ++skip.pieces;
        skip.bytes += kPieceLimit;
        if (skip.bytes < chunkEnd && isWanted(wanted, base[skip.bytes])) {
            return true;
        }
    }
    return false;
}

}  // namespace

PieceSkip skipPiecesIn(std::string_view text, const FirstBytes& wanted) {
    const char* const base = text.data();
    PieceSkip skip;
    if (text.empty() || isWanted(wanted, base[0])) {
        return skip;
    }
    // Most chunks hold a few short lines none of which begins with a wanted byte: their line
    // feeds are counted at once. Any other chunk goes one line feed at a time.
    bool pieceStartsChunk = false;  // the piece in hand begins at the first byte of the chunk
    for (std::size_t chunk = 0; chunk + kChunkSize <= text.size(); chunk += kChunkSize) {
        if (pieceStartsChunk && isWanted(wanted, base[chunk])) {
            return skip;
        }
        const ChunkMasks masks = chunkMasks(base + chunk, wanted);
        const std::uint64_t lineStarts = masks.lineFeeds << 1;
        const bool shortLines = masks.lineFeeds != 0 && chunk + lowestBit(masks.lineFeeds) - skip.bytes < kPieceLimit;
        if (shortLines && (lineStarts & masks.wanted) == 0) {
            skip.pieces += static_cast<std::uint32_t>(std::popcount(masks.lineFeeds));
            skip.bytes = chunk + kChunkSize - static_cast<std::size_t>(std::countl_zero(masks.lineFeeds));
        } else if (skipPiecesOfChunk(base, chunk, masks.lineFeeds, wanted, skip)) {
            return skip;
        }
        pieceStartsChunk = skip.bytes == chunk + kChunkSize;
    }
    return skip;
}

std::uint32_t skipPieces(SourceReader& reader, const FirstBytes& wanted) {
    const char* const clean = reader.buffer.get() + reader.start;
    const PieceSkip skip = skipPiecesIn(std::string_view(clean, reader.cleanEnd - reader.start), wanted);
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
        const auto* lf = static_cast<const char*>(std::memchr(pieceStart, '\n', limit));
        if (lf || available >= kPieceLimit || (reader.atEnd && available > 0)) {
            const std::size_t length = lf ? static_cast<std::size_t>(lf - pieceStart) + 1 : limit;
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
