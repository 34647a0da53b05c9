// SPDX-License-Identifier: MIT
// The mask pass: thirty-two bytes at a time with AVX2, sixteen with SSE2 or NEON, or one at
// a time anywhere else. Every character it looks for comes from the markers in markup.h.
#include "extract/block_masks.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#define KALDREX_MASKS_BY_CHUNKS
// Every AArch64 processor has NEON. Its way is built for the little-endian ones only, where
// lane 0 of a vector seen as two words holds the bytes at the lowest addresses, as the mask
// bits want them; a big-endian one takes the plain loop.
#elif defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define KALDREX_MASKS_BY_CHUNKS
#define KALDREX_MASKS_NEON
#endif

namespace kaldrex {
namespace {

void clearMasks(BlockMasks& masks, std::size_t size) {
    masks.lineFeeds.fill(0);
    masks.markupStarts.fill(0);
    masks.tpWordsMade.fill(0);
    masks.firstNul = size;
    masks.hasCarriageReturn = false;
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

#if defined(KALDREX_MASKS_BY_CHUNKS)
// The per-byte masks of one 64-byte chunk, before the pairs are made of them.
struct ChunkBits {
    std::uint64_t lineFeeds = 0;
    std::uint64_t leads = 0;  // first bytes of markers
    std::uint64_t tees = 0;   // "t" or "T"
    std::uint64_t pees = 0;   // "p" or "P"
    bool hasNul = false;
    bool hasCarriageReturn = false;
};

#endif

#if defined(__SSE2__)
__m128i equalBytes(__m128i bytes, char c) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

std::uint64_t bitsOf(__m128i flags) {
    return static_cast<unsigned>(_mm_movemask_epi8(flags));
}

template <Markers kMarkers>
[[gnu::always_inline]] inline ChunkBits chunkBitsSse2(const char* chunk) {
    ChunkBits bits;
    const __m128i caseBit = _mm_set1_epi8(static_cast<char>(kCaseBit));
    __m128i nuls = _mm_setzero_si128();
    __m128i carriageReturns = _mm_setzero_si128();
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
        carriageReturns = _mm_or_si128(carriageReturns, equalBytes(here, '\r'));
    }
    bits.hasNul = _mm_movemask_epi8(nuls) != 0;
    bits.hasCarriageReturn = _mm_movemask_epi8(carriageReturns) != 0;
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
    __m256i carriageReturns = _mm256_setzero_si256();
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
        carriageReturns = _mm256_or_si256(carriageReturns, equalBytes256(here, '\r'));
    }
    bits.hasNul = _mm256_movemask_epi8(nuls) != 0;
    bits.hasCarriageReturn = _mm256_movemask_epi8(carriageReturns) != 0;
    return bits;
}

#endif

#if defined(KALDREX_MASKS_NEON)
uint8x16_t equalBytesNeon(uint8x16_t bytes, char c) {
    return vceqq_u8(bytes, vdupq_n_u8(static_cast<unsigned char>(c)));
}

// The flags (0xFF or 0) of one mask over 64 bytes, four vectors, summed to one byte for each
// group of eight bytes, in bytes 0 to 7 of the result. NEON has no move-mask: each flag keeps
// the weight of its bit in its group, and pairwise additions sum the groups.
[[gnu::always_inline]] inline uint8x16_t groupSumsNeon(uint8x16_t first, uint8x16_t second,
                                                       uint8x16_t third, uint8x16_t fourth) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t low = vpaddq_u8(vandq_u8(first, weights), vandq_u8(second, weights));
    const uint8x16_t high = vpaddq_u8(vandq_u8(third, weights), vandq_u8(fourth, weights));
    return vpaddq_u8(low, high);
}

// Two masks' group sums as two words with byte 0 in bit 0: the first mask's eight bytes
// into the low word, the second's into the high one.
[[gnu::always_inline]] inline void bitsOfNeon(uint8x16_t first, uint8x16_t second,
                                              std::uint64_t& firstBits, std::uint64_t& secondBits) {
    const uint64x2_t words = vreinterpretq_u64_u8(vpaddq_u8(first, second));
    firstBits = vgetq_lane_u64(words, 0);
    secondBits = vgetq_lane_u64(words, 1);
}

// The flags of sixteen bytes.
struct VectorFlags {
    uint8x16_t lineFeeds;
    uint8x16_t leads;
    uint8x16_t tees;
    uint8x16_t pees;
    uint8x16_t nuls;
    uint8x16_t carriageReturns;
};

template <Markers kMarkers>
[[gnu::always_inline]] inline VectorFlags vectorFlagsNeon(const char* bytes) {
    uint8x16_t here;
    std::memcpy(&here, bytes, sizeof here);
    uint8x16_t leads =
        vorrq_u8(equalBytesNeon(here, kHeaderFirst[0]), equalBytesNeon(here, kHeaderFirst[1]));
    if constexpr (kMarkers == Markers::kHeadersAndIncludes) {
        leads = vorrq_u8(leads, equalBytesNeon(here, kIncludeMarker[0]));
    }
    const uint8x16_t folded = vorrq_u8(here, vdupq_n_u8(kCaseBit));
    return {equalBytesNeon(here, '\n'),       leads,
            equalBytesNeon(folded, kTpFirst), equalBytesNeon(folded, kTpSecond),
            equalBytesNeon(here, '\0'),       equalBytesNeon(here, '\r')};
}

// Written out for the four vectors of a chunk, so that every flag stays in a register.
template <Markers kMarkers>
[[gnu::always_inline]] inline ChunkBits chunkBitsNeon(const char* chunk) {
    const VectorFlags a = vectorFlagsNeon<kMarkers>(chunk);
    const VectorFlags b = vectorFlagsNeon<kMarkers>(chunk + 16);
    const VectorFlags c = vectorFlagsNeon<kMarkers>(chunk + 32);
    const VectorFlags d = vectorFlagsNeon<kMarkers>(chunk + 48);
    ChunkBits bits;
    bitsOfNeon(groupSumsNeon(a.lineFeeds, b.lineFeeds, c.lineFeeds, d.lineFeeds),
               groupSumsNeon(a.leads, b.leads, c.leads, d.leads), bits.lineFeeds, bits.leads);
    bitsOfNeon(groupSumsNeon(a.tees, b.tees, c.tees, d.tees),
               groupSumsNeon(a.pees, b.pees, c.pees, d.pees), bits.tees, bits.pees);
    const uint8x16_t nuls = vorrq_u8(vorrq_u8(a.nuls, b.nuls), vorrq_u8(c.nuls, d.nuls));
    bits.hasNul = vmaxvq_u8(nuls) != 0;
    const uint8x16_t carriageReturns = vorrq_u8(vorrq_u8(a.carriageReturns, b.carriageReturns),
                                                vorrq_u8(c.carriageReturns, d.carriageReturns));
    bits.hasCarriageReturn = vmaxvq_u8(carriageReturns) != 0;
    return bits;
}
#endif

#if defined(KALDREX_MASKS_BY_CHUNKS)
// The offset in `chunk` of its first NUL, which the caller has seen it to hold.
[[gnu::always_inline]] inline std::size_t firstNulOf(const char* chunk) {
    std::size_t at = 0;
    while (chunk[at] != '\0') {
        ++at;
    }
    return at;
}

// The pass over the chunks of a block, whichever instructions make each chunk's bits. The
// whole chunks go through one loop and the one cut short comes after it, with the block's NUL
// and CR kept in locals: with the last chunk's copy inside the loop and both stored each
// time, the compiler made the chunk's constants anew in every round (callgrind, the 16 MiB
// bench file: 12.4 million instructions for the pass, against 16.4 million).
template <ChunkBits (*kChunkBits)(const char*)>
[[gnu::always_inline]] inline void maskChunks(std::string_view block, BlockMasks& masks) {
    const std::size_t size = block.size();
    const std::size_t wholeWords = size / kMaskBits;
    std::size_t firstNul = size;
    bool hasCarriageReturn = false;
    masks.tpWordsMade.fill(0);
    std::uint64_t lineStartCarry = 1;  // byte 0 of the block starts a line
    const auto store = [&](std::size_t k, const ChunkBits& bits, const char* chunk) {
        if (bits.hasNul && firstNul == size) {
            firstNul = k * kMaskBits + firstNulOf(chunk);
        }
        hasCarriageReturn = hasCarriageReturn || bits.hasCarriageReturn;
        masks.lineFeeds[k] = bits.lineFeeds;
        masks.markupStarts[k] = bits.leads & ((bits.lineFeeds << 1) | lineStartCarry);
        lineStartCarry = bits.lineFeeds >> (kMaskBits - 1);
    };
    for (std::size_t k = 0; k < wholeWords; ++k) {
        const char* const chunk = block.data() + k * kMaskBits;
        store(k, kChunkBits(chunk), chunk);
    }
    const std::size_t left = size - wholeWords * kMaskBits;
    if (left > 0) {
        // The last chunk from a copy padded with zeros, whose bits past the end go; the first
        // padding zero, taken for a NUL when the block has none, lies at its end, where
        // firstNul says so.
        char tail[kMaskBits] = {};
        std::memcpy(tail, block.data() + wholeWords * kMaskBits, left);
        ChunkBits bits = kChunkBits(tail);
        const std::uint64_t inBlock = (std::uint64_t{1} << left) - 1;
        bits.lineFeeds &= inBlock;
        bits.leads &= inBlock;
        store(wholeWords, bits, tail);
    }
    masks.firstNul = firstNul;
    masks.hasCarriageReturn = hasCarriageReturn;
}

// The pairs of a chunk from its tp letters and whether the byte behind it is a "p".
[[gnu::always_inline]] inline std::uint64_t tpPairsOf(const ChunkBits& bits,
                                                      std::uint64_t secondBehind) {
    return bits.tees & ((bits.pees >> 1) | (secondBehind << (kMaskBits - 1)));
}

// The last chunk, cut short, apart: its copy would cost every call a stack frame.
template <ChunkBits (*kChunkBits)(const char*)>
[[gnu::noinline]] std::uint64_t tpPairsOfLastChunk(std::string_view block, std::size_t k) {
    const std::size_t wordStart = k * kMaskBits;
    char tail[kMaskBits] = {};
    std::memcpy(tail, block.data() + wordStart, block.size() - wordStart);
    return tpPairsOf(kChunkBits(tail), 0);
}

// The tp pairs of word `k` of `block`, from the tp letters of its chunk and the byte behind
// it. A chunk cut short by the end of the block is read from a copy padded with zeros, which
// are no tp letters, so no pair reaches past the end. The chunk's other bits are not used,
// and go unmade once this is inlined.
template <ChunkBits (*kChunkBits)(const char*)>
[[gnu::always_inline]] inline std::uint64_t tpPairsOfChunk(std::string_view block, std::size_t k) {
    const std::size_t wordStart = k * kMaskBits;
    const std::size_t left = block.size() - wordStart;
    if (left < kMaskBits) {
        return tpPairsOfLastChunk<kChunkBits>(block, k);
    }
    const std::uint64_t secondBehind =
        left > kMaskBits && foldsOnto(block[wordStart + kMaskBits], kTpSecond) ? 1 : 0;
    return tpPairsOf(kChunkBits(block.data() + wordStart), secondBehind);
}
#endif

// The same by a plain loop over the bytes.
std::uint64_t tpPairsOfWordPortable(std::string_view block, std::size_t k) {
    const std::size_t wordStart = k * kMaskBits;
    std::uint64_t pairs = 0;
    for (std::size_t i = 0; i < kMaskBits && wordStart + i + 1 < block.size(); ++i) {
        if (foldsOnto(block[wordStart + i], kTpFirst) &&
            foldsOnto(block[wordStart + i + 1], kTpSecond)) {
            pairs |= std::uint64_t{1} << i;
        }
    }
    return pairs;
}

std::uint64_t tpPairsOfWordBy(MaskPath path, std::string_view block, std::size_t k);

// The way nextTpPair makes a word: SSE2 even where AVX2 runs, since one chunk gains too
// little from the wider registers to pay for a call into code built for them (callgrind,
// the 16 MiB bench file: 8.5 million instructions with AVX2 against 7.9 million).
#if defined(__SSE2__)
constexpr MaskPath tpPairPath() {
    return MaskPath::kSse2;
}
#elif defined(KALDREX_MASKS_NEON)
constexpr MaskPath tpPairPath() {
    return MaskPath::kNeon;
}
#else
constexpr MaskPath tpPairPath() {
    return MaskPath::kPortable;
}
#endif

}  // namespace

const char* maskPathName(MaskPath path) {
    switch (path) {
        case MaskPath::kPortable:
            return "portable";
        case MaskPath::kSse2:
            return "SSE2";
        case MaskPath::kAvx2:
            return "AVX2";
        case MaskPath::kNeon:
            return "NEON";
    }
    return "?";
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
        if (block[i] == '\r') {
            masks.hasCarriageReturn = true;
        }
        if (mayBeginMarkup(markers, block[i])) {
            masks.markupStarts[k] |= bit;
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

[[gnu::target("avx2")]] std::uint64_t tpPairsOfWordAvx2(std::string_view block, std::size_t k) {
    return tpPairsOfChunk<chunkBitsAvx2<Markers::kHeadersOnly>>(block, k);
}

std::uint64_t tpPairsOfWordBy(MaskPath path, std::string_view block, std::size_t k) {
    switch (path) {
        case MaskPath::kAvx2:
            return tpPairsOfWordAvx2(block, k);
        case MaskPath::kSse2:
            return tpPairsOfChunk<chunkBitsSse2<Markers::kHeadersOnly>>(block, k);
        case MaskPath::kPortable:
        case MaskPath::kNeon:  // not on this processor
            return tpPairsOfWordPortable(block, k);
    }
    return 0;
}

}  // namespace

bool maskPathRuns(MaskPath path) {
    // The processor's features are read once, when the program starts; asking is a load.
    return path == MaskPath::kPortable || path == MaskPath::kSse2 ||
           (path == MaskPath::kAvx2 && __builtin_cpu_supports("avx2"));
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
        case MaskPath::kNeon:  // not on this processor
            maskBlockPortable(block, markers, masks);
            return;
    }
}

void maskBlock(std::string_view block, Markers markers, BlockMasks& masks) {
    maskBlockBy(maskPathRuns(MaskPath::kAvx2) ? MaskPath::kAvx2 : MaskPath::kSse2, block, markers,
                masks);
}
#elif defined(KALDREX_MASKS_NEON)
namespace {

template <Markers kMarkers>
void maskBlockNeon(std::string_view block, BlockMasks& masks) {
    maskChunks<chunkBitsNeon<kMarkers>>(block, masks);
}

std::uint64_t tpPairsOfWordBy(MaskPath path, std::string_view block, std::size_t k) {
    if (path == MaskPath::kNeon) {
        return tpPairsOfChunk<chunkBitsNeon<Markers::kHeadersOnly>>(block, k);
    }
    return tpPairsOfWordPortable(block, k);
}

}  // namespace

bool maskPathRuns(MaskPath path) {
    return path == MaskPath::kPortable || path == MaskPath::kNeon;
}

void maskBlockBy(MaskPath path, std::string_view block, Markers markers, BlockMasks& masks) {
    if (path != MaskPath::kNeon) {
        maskBlockPortable(block, markers, masks);
    } else if (markers == Markers::kHeadersAndIncludes) {
        maskBlockNeon<Markers::kHeadersAndIncludes>(block, masks);
    } else {
        maskBlockNeon<Markers::kHeadersOnly>(block, masks);
    }
}

void maskBlock(std::string_view block, Markers markers, BlockMasks& masks) {
    maskBlockBy(MaskPath::kNeon, block, markers, masks);
}
#else
namespace {

std::uint64_t tpPairsOfWordBy(MaskPath, std::string_view block, std::size_t k) {
    return tpPairsOfWordPortable(block, k);
}

}  // namespace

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

std::size_t nextTpPair(std::string_view block, BlockMasks& masks, std::size_t from,
                       std::size_t to) {
    if (from >= to) {
        return to;
    }
    const std::size_t lastWord = (to - 1) / kMaskBits;
    std::uint64_t fromHere = ~std::uint64_t{0} << (from % kMaskBits);
    for (std::size_t k = from / kMaskBits; k <= lastWord; ++k, fromHere = ~std::uint64_t{0}) {
        std::uint64_t& made = masks.tpWordsMade[k / kMaskBits];
        const std::uint64_t madeBit = std::uint64_t{1} << (k % kMaskBits);
        if ((made & madeBit) == 0) {
            masks.tpPairs[k] = tpPairsOfWordBy(tpPairPath(), block, k);
            made |= madeBit;
        }
        const std::uint64_t pairs = masks.tpPairs[k] & fromHere;
        if (pairs != 0) {
            const std::size_t at =
                k * kMaskBits + static_cast<std::size_t>(std::countr_zero(pairs));
            return at < to ? at : to;
        }
    }
    return to;
}

void makeTpPairsBy(MaskPath path, std::string_view block, BlockMasks& masks) {
    const std::size_t words = wordsFor(block.size());
    for (std::size_t k = 0; k < words; ++k) {
        masks.tpPairs[k] = tpPairsOfWordBy(path, block, k);
        masks.tpWordsMade[k / kMaskBits] |= std::uint64_t{1} << (k % kMaskBits);
    }
}

}  // namespace kaldrex
