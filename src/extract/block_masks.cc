// SPDX-License-Identifier: MIT
// The mask pass: sixteen bytes at a time with SSE2, or one at a time anywhere else. Every
// character it looks for comes from the markers in markup.h.
#include "extract/block_masks.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kaldrex {
namespace {

// Setting bit 5 folds "T" onto "t" and "P" onto "p", and no other letter onto either.
constexpr unsigned char kCaseBit = 0x20;
constexpr char kTpFirst = kTpPair[0];
constexpr char kTpSecond = kTpPair[1];

constexpr char kHeaderFirst[] = {kSemicolonHeader[0], kSlashStarHeader[0]};
constexpr char kHeaderSecond[] = {kSemicolonHeader[1], kSlashStarHeader[1]};

bool foldedEquals(char c, char lower) {
    return static_cast<char>(static_cast<unsigned char>(c) | kCaseBit) == lower;
}

void clearMasks(BlockMasks& masks, std::size_t size) {
    masks.lineFeeds.fill(0);
    masks.markupStarts.fill(0);
    masks.tpPairs.fill(0);
    masks.firstNul = size;
}

// Marks line starts from the line feeds, word by word: bit 0 of a word starts a line when
// the last byte of the word before it is a line feed, and byte 0 of the block always does.
void markLineStarts(BlockMasks& masks, std::size_t words) {
    std::uint64_t carry = 1;
    for (std::size_t k = 0; k < words; ++k) {
        const std::uint64_t lineFeeds = masks.lineFeeds[k];
        masks.markupStarts[k] &= (lineFeeds << 1) | carry;
        carry = lineFeeds >> (kMaskBits - 1);
    }
}

std::size_t wordsFor(std::size_t size) {
    return (size + kMaskBits - 1) / kMaskBits;
}

#if defined(__SSE2__)
__m128i equalBytes(__m128i bytes, char c) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

std::uint64_t bitsOf(__m128i flags) {
    return static_cast<unsigned>(_mm_movemask_epi8(flags));
}

// The per-byte masks of one 64-byte chunk, before the pairs are made of them.
struct ChunkBits {
    std::uint64_t lineFeeds = 0;
    std::uint64_t leads = 0;  // first bytes of markers
    std::uint64_t tees = 0;   // "t" or "T"
    std::uint64_t pees = 0;   // "p" or "P"
    bool hasNul = false;
};

template <Markers kMarkers>
[[gnu::always_inline]] inline ChunkBits chunkBitsSse2(const char* chunk) {
    ChunkBits bits;
    const __m128i caseBit = _mm_set1_epi8(static_cast<char>(kCaseBit));
    __m128i nuls = _mm_setzero_si128();
    for (std::size_t at = 0; at < kMaskBits; at += 16) {
        __m128i here;
        std::memcpy(&here, chunk + at, sizeof here);
        __m128i lead =
            _mm_or_si128(equalBytes(here, kHeaderFirst[0]), equalBytes(here, kHeaderFirst[1]));
        if constexpr (kMarkers == Markers::kHeadersAndIncludes) {
            lead = _mm_or_si128(lead, equalBytes(here, kIncludeMarker[0]));
        }
        const __m128i folded = _mm_or_si128(here, caseBit);
        bits.lineFeeds |= bitsOf(equalBytes(here, '\n')) << at;
        bits.leads |= bitsOf(lead) << at;
        bits.tees |= bitsOf(equalBytes(folded, kTpFirst)) << at;
        bits.pees |= bitsOf(equalBytes(folded, kTpSecond)) << at;
        nuls = _mm_or_si128(nuls, equalBytes(here, '\0'));
    }
    bits.hasNul = _mm_movemask_epi8(nuls) != 0;
    return bits;
}

// The same 32 bytes at a time, on the processors that have AVX2.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t bitsOf256(__m256i flags) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(flags));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i equalBytes256(__m256i bytes, char c) {
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c));
}

template <Markers kMarkers>
[[gnu::target("avx2")]] inline ChunkBits chunkBitsAvx2(const char* chunk) {
    ChunkBits bits;
    const __m256i caseBit = _mm256_set1_epi8(static_cast<char>(kCaseBit));
    __m256i nuls = _mm256_setzero_si256();
    for (std::size_t at = 0; at < kMaskBits; at += 32) {
        __m256i here;
        std::memcpy(&here, chunk + at, sizeof here);
        __m256i lead = _mm256_or_si256(equalBytes256(here, kHeaderFirst[0]),
                                       equalBytes256(here, kHeaderFirst[1]));
        if constexpr (kMarkers == Markers::kHeadersAndIncludes) {
            lead = _mm256_or_si256(lead, equalBytes256(here, kIncludeMarker[0]));
        }
        const __m256i folded = _mm256_or_si256(here, caseBit);
        bits.lineFeeds |= bitsOf256(equalBytes256(here, '\n')) << at;
        bits.leads |= bitsOf256(lead) << at;
        bits.tees |= bitsOf256(equalBytes256(folded, kTpFirst)) << at;
        bits.pees |= bitsOf256(equalBytes256(folded, kTpSecond)) << at;
        nuls = _mm256_or_si256(nuls, equalBytes256(here, '\0'));
    }
    bits.hasNul = _mm256_movemask_epi8(nuls) != 0;
    return bits;
}

// The pass over the chunks of a block, whichever instructions make each chunk's bits.
template <ChunkBits (*kChunkBits)(const char*)>
[[gnu::always_inline]] inline void maskChunks(std::string_view block, BlockMasks& masks) {
    const std::size_t size = block.size();
    const std::size_t words = wordsFor(size);
    masks.firstNul = size;
    std::uint64_t lineStartCarry = 1;  // byte 0 of the block starts a line
    std::uint64_t tees = 0;            // of the chunk before, whose pairs wait for this one
    for (std::size_t k = 0; k < words; ++k) {
        ChunkBits bits;
        const std::size_t left = size - k * kMaskBits;
        if (left >= kMaskBits) {
            bits = kChunkBits(block.data() + k * kMaskBits);
        } else {
            // The last chunk from a copy padded with zeros, whose bits past the end go.
            char tail[kMaskBits] = {};
            std::memcpy(tail, block.data() + k * kMaskBits, left);
            bits = kChunkBits(tail);
            const std::uint64_t inBlock = (std::uint64_t{1} << left) - 1;
            bits.lineFeeds &= inBlock;
            bits.leads &= inBlock;
            bits.tees &= inBlock;
            bits.pees &= inBlock;
        }
        if (bits.hasNul && masks.firstNul == size) {
            const void* nul =
                std::memchr(block.data() + k * kMaskBits, '\0', std::min(left, kMaskBits));
            masks.firstNul =
                nul != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(nul) - block.data())
                    : size;
        }
        masks.lineFeeds[k] = bits.lineFeeds;
        masks.markupStarts[k] = bits.leads & ((bits.lineFeeds << 1) | lineStartCarry);
        lineStartCarry = bits.lineFeeds >> (kMaskBits - 1);
        if (k > 0) {
            masks.tpPairs[k - 1] = tees & ((masks.tpPairs[k - 1] >> 1) | (bits.pees << 63));
        }
        // Until the next chunk comes, the "p" bits of this one wait where its pairs will go.
        masks.tpPairs[k] = bits.pees;
        tees = bits.tees;
    }
    if (words > 0) {
        masks.tpPairs[words - 1] = tees & (masks.tpPairs[words - 1] >> 1);
    }
}
#endif

}  // namespace

bool mayBeginMarkup(Markers markers, char first) {
    for (const char lead : kHeaderFirst) {
        if (first == lead) {
            return true;
        }
    }
    return markers == Markers::kHeadersAndIncludes && first == kIncludeMarker[0];
}

bool beginsLikeMarkup(Markers markers, char first, char second) {
    for (std::size_t k = 0; k < std::size(kHeaderFirst); ++k) {
        if (first == kHeaderFirst[k] && second == kHeaderSecond[k]) {
            return true;
        }
    }
    return markers == Markers::kHeadersAndIncludes && first == kIncludeMarker[0] &&
           second == kIncludeMarker[1];
}

void maskBlockPortable(std::string_view block, Markers markers, BlockMasks& masks) {
    const std::size_t size = block.size();
    clearMasks(masks, size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % kMaskBits);
        const std::size_t k = i / kMaskBits;
        if (block[i] == '\n') {
            masks.lineFeeds[k] |= bit;
        }
        if (block[i] == '\0' && masks.firstNul == size) {
            masks.firstNul = i;
        }
        if (mayBeginMarkup(markers, block[i])) {
            masks.markupStarts[k] |= bit;
        }
        if (i + 1 == size) {
            break;
        }
        if (foldedEquals(block[i], kTpFirst) && foldedEquals(block[i + 1], kTpSecond)) {
            masks.tpPairs[k] |= bit;
        }
    }
    markLineStarts(masks, wordsFor(size));
}

#if defined(__SSE2__)
namespace {

template <Markers kMarkers>
void maskBlockSse2(std::string_view block, BlockMasks& masks) {
    maskChunks<chunkBitsSse2<kMarkers>>(block, masks);
}

template <Markers kMarkers>
[[gnu::target("avx2")]] void maskBlockAvx2(std::string_view block, BlockMasks& masks) {
    maskChunks<chunkBitsAvx2<kMarkers>>(block, masks);
}

}  // namespace

bool maskPathRuns(MaskPath path) {
    // The processor's features are read once, when the program starts; asking is a load.
    return path != MaskPath::kAvx2 || __builtin_cpu_supports("avx2");
}

void maskBlockBy(MaskPath path, std::string_view block, Markers markers, BlockMasks& masks) {
    const bool includes = markers == Markers::kHeadersAndIncludes;
    switch (path) {
        case MaskPath::kAvx2:
            includes ? maskBlockAvx2<Markers::kHeadersAndIncludes>(block, masks)
                     : maskBlockAvx2<Markers::kHeadersOnly>(block, masks);
            return;
        case MaskPath::kSse2:
            includes ? maskBlockSse2<Markers::kHeadersAndIncludes>(block, masks)
                     : maskBlockSse2<Markers::kHeadersOnly>(block, masks);
            return;
        case MaskPath::kPortable:
            maskBlockPortable(block, markers, masks);
            return;
    }
}

void maskBlock(std::string_view block, Markers markers, BlockMasks& masks) {
    maskBlockBy(maskPathRuns(MaskPath::kAvx2) ? MaskPath::kAvx2 : MaskPath::kSse2, block, markers,
                masks);
}
#else
bool maskPathRuns(MaskPath path) {
    return path == MaskPath::kPortable;
}

void maskBlockBy(MaskPath, std::string_view block, Markers markers, BlockMasks& masks) {
    maskBlockPortable(block, markers, masks);
}

void maskBlock(std::string_view block, Markers markers, BlockMasks& masks) {
    maskBlockPortable(block, markers, masks);
}
#endif

}  // namespace kaldrex
