// SPDX-License-Identifier: MIT
// Chunk masks and piece skipping. Most chunks of a source file hold a few short lines none of
// which begins like markup: their line feeds are counted at once, with no branch per line.
#include "common/chunk_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kaldrex {
namespace {

std::size_t lowestBit(std::uint64_t bits) {
    return static_cast<std::size_t>(std::countr_zero(bits));
}

bool isFirstLeadByte(const LeadBytes& lead, char c) {
    return c == lead.first[0] || c == lead.first[1] || c == lead.first[2];
}

// Whether the piece at `piece`, with `available` bytes of text behind its start, is worth a look.
bool beginsWithLead(const LeadBytes& lead, const char* piece, std::size_t available) {
    for (std::size_t k = 0; k < lead.first.size(); ++k) {
        if (piece[0] == lead.first[k] && (available < 2 || piece[1] == lead.second[k])) {
            return true;
        }
    }
    return false;
}

// Passes over the pieces of one chunk one line feed at a time, long lines included. `skip`
// holds the start of the piece in hand; gives true when that piece is worth a look.
bool skipPiecesOfChunk(std::string_view text, std::size_t chunkStart, std::uint64_t lineFeeds,
                       const LeadBytes& lead, PieceSkip& skip) {
    const char* const base = text.data();
    const std::size_t chunkEnd = chunkStart + kChunkSize;
    const auto stopsAt = [&](std::size_t pieceStart) {
        return pieceStart < chunkEnd &&
               beginsWithLead(lead, base + pieceStart, text.size() - pieceStart);
    };
    for (; lineFeeds != 0; lineFeeds &= lineFeeds - 1) {
        const std::size_t lineFeed = chunkStart + lowestBit(lineFeeds);
        // A line longer than a piece is cut every kPieceLimit bytes before its line feed.
        while (lineFeed - skip.bytes >= kPieceLimit) {
            ++skip.pieces;
            skip.bytes += kPieceLimit;
            if (stopsAt(skip.bytes)) {
                return true;
            }
        }
        ++skip.pieces;
        skip.bytes = lineFeed + 1;
        if (stopsAt(skip.bytes)) {
            return true;
        }
    }
    // Behind the last line feed, whole pieces of a long line may end in this chunk.
    while (chunkEnd - skip.bytes >= kPieceLimit) {
        ++skip.pieces;
        skip.bytes += kPieceLimit;
        if (stopsAt(skip.bytes)) {
            return true;
        }
    }
    return false;
}

// A portable build has no popcount instruction to count on, and the library call costs more
// than these few operations.
std::uint32_t bitCount(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<std::uint32_t>((bits * 0x0101010101010101) >> 56);
}

}  // namespace

ChunkMasks chunkMasksPortable(const char* chunk, const LeadBytes& lead) {
    ChunkMasks masks;
    for (std::size_t i = 0; i < kChunkSize; ++i) {
        masks.lineFeeds |= std::uint64_t{chunk[i] == '\n'} << i;
        masks.leadBytes |= std::uint64_t{isFirstLeadByte(lead, chunk[i])} << i;
    }
    return masks;
}

#if defined(__SSE2__)
ChunkMasks chunkMasks(const char* chunk, const LeadBytes& lead) {
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i lead0 = _mm_set1_epi8(lead.first[0]);
    const __m128i lead1 = _mm_set1_epi8(lead.first[1]);
    const __m128i lead2 = _mm_set1_epi8(lead.first[2]);
    ChunkMasks masks;
    for (std::size_t i = 0; i < kChunkSize; i += 16) {
        __m128i bytes;
        std::memcpy(&bytes, chunk + i, sizeof bytes);
        const __m128i isLead =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lead0), _mm_cmpeq_epi8(bytes, lead1)),
                         _mm_cmpeq_epi8(bytes, lead2));
        const auto lineFeeds =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)));
        masks.lineFeeds |= std::uint64_t{lineFeeds} << i;
        masks.leadBytes |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(isLead))} << i;
    }
    return masks;
}
#else
ChunkMasks chunkMasks(const char* chunk, const LeadBytes& lead) {
    return chunkMasksPortable(chunk, lead);
}
#endif

std::size_t lineFeedOffset(const char* from, std::size_t limit) {
    constexpr LeadBytes kNoLead = {{'\n', '\n', '\n'}, {'\n', '\n', '\n'}};
    for (std::size_t at = 0; at < limit; at += kChunkSize) {
        std::uint64_t lineFeeds = chunkMasks(from + at, kNoLead).lineFeeds;
        // The bytes behind `limit` may never have been written: no decision rests on them.
        if (limit - at < kChunkSize) {
            lineFeeds &= (std::uint64_t{1} << (limit - at)) - 1;
        }
        if (lineFeeds != 0) {
            return at + lowestBit(lineFeeds);
        }
    }
    return limit;
}

PieceSkip skipPiecesIn(std::string_view text, const LeadBytes& lead) {
    const char* const base = text.data();
    PieceSkip skip;
    if (text.empty() || beginsWithLead(lead, base, text.size())) {
        return skip;
    }
    bool pieceStartsChunk = false;  // the piece in hand begins at the first byte of the chunk
    for (std::size_t chunk = 0; chunk + kChunkSize <= text.size(); chunk += kChunkSize) {
        if (pieceStartsChunk && beginsWithLead(lead, base + chunk, text.size() - chunk)) {
            return skip;
        }
        const ChunkMasks masks = chunkMasks(base + chunk, lead);
        const bool shortLines =
            masks.lineFeeds != 0 && chunk + lowestBit(masks.lineFeeds) - skip.bytes < kPieceLimit;
        // The first byte of each line that begins in this chunk, past its first byte.
        const std::uint64_t lineStarts = masks.lineFeeds << 1;
        if (shortLines && (lineStarts & masks.leadBytes) == 0) {
            skip.pieces += bitCount(masks.lineFeeds);
            skip.bytes =
                chunk + kChunkSize - static_cast<std::size_t>(std::countl_zero(masks.lineFeeds));
        } else if (skipPiecesOfChunk(text, chunk, masks.lineFeeds, lead, skip)) {
            return skip;
        }
        pieceStartsChunk = skip.bytes == chunk + kChunkSize;
    }
    return skip;
}

}  // namespace kaldrex
