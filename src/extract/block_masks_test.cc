// SPDX-License-Identifier: MIT
// The mask pass: the fast masks equal the portable ones, and the portable ones say what they
// should about every byte, for blocks of any length at any alignment.
#include "extract/block_masks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kaldrex {
namespace {

bool isTp(char first, char second) {
    return (first == 't' || first == 'T') && (second == 'p' || second == 'P');
}

bool isMarkerStart(std::string_view block, std::size_t i, Markers markers) {
    if (i >= block.size() || (i > 0 && block[i - 1] != '\n')) {
        return false;
    }
    return block[i] == ';' || block[i] == '/' ||
           (markers == Markers::kHeadersAndIncludes && block[i] == '$');
}

void setBit(std::array<std::uint64_t, kMaskWords>& mask, std::size_t at, bool set) {
    mask[at / kMaskBits] |= std::uint64_t{set} << (at % kMaskBits);
}

// The masks by the rules written out byte by byte.
BlockMasks expectedMasks(std::string_view block, Markers markers) {
    BlockMasks masks;
    for (std::size_t i = 0; i < block.size(); ++i) {
        setBit(masks.lineFeeds, i, block[i] == '\n');
        setBit(masks.tpPairs, i, i + 1 < block.size() && isTp(block[i], block[i + 1]));
        setBit(masks.markupStarts, i, isMarkerStart(block, i, markers));
    }
    masks.firstNul = std::min(block.find('\0'), block.size());
    masks.hasCarriageReturn = block.find('\r') != std::string_view::npos;
    return masks;
}

// The words that hold bits of a block of `size` bytes; the masks say nothing behind them.
std::vector<std::uint64_t> wordsOf(const std::array<std::uint64_t, kMaskWords>& mask,
                                   std::size_t size) {
    return {mask.begin(),
            mask.begin() + static_cast<std::ptrdiff_t>((size + kMaskBits - 1) / kMaskBits)};
}

void expectSameMasks(const BlockMasks& actual, const BlockMasks& expected, std::size_t size) {
    EXPECT_EQ(wordsOf(actual.lineFeeds, size), wordsOf(expected.lineFeeds, size));
    EXPECT_EQ(wordsOf(actual.markupStarts, size), wordsOf(expected.markupStarts, size));
    EXPECT_EQ(wordsOf(actual.tpPairs, size), wordsOf(expected.tpPairs, size));
    EXPECT_EQ(actual.firstNul, expected.firstNul);
    EXPECT_EQ(actual.hasCarriageReturn, expected.hasCarriageReturn);
}

// The masks of `block` by `path`, the tp pairs made whole.
void maskWhole(MaskPath path, std::string_view block, Markers markers, BlockMasks& masks) {
    maskBlockBy(path, block, markers, masks);
    makeTpPairsBy(path, block, masks);
}

void expectRightMasks(std::string_view block, Markers markers) {
    BlockMasks masks;
    maskWhole(MaskPath::kPortable, block, markers, masks);
    expectSameMasks(masks, expectedMasks(block, markers), block.size());
}

// The tp pairs as the scanner finds them, one nextTpPair after the other, each making the
// words it looks at.
std::array<std::uint64_t, kMaskWords> pairsFoundOneByOne(std::string_view block,
                                                         BlockMasks& masks) {
    std::array<std::uint64_t, kMaskWords> found{};
    for (std::size_t at = nextTpPair(block, masks, 0, block.size()); at < block.size();
         at = nextTpPair(block, masks, at + 1, block.size())) {
        setBit(found, at, true);
    }
    return found;
}

// Every SIMD way this processor runs against the plain loop.
void expectFastEqualsPortable(std::string_view block, Markers markers) {
    BlockMasks portable;
    maskWhole(MaskPath::kPortable, block, markers, portable);
    for (const MaskPath path : kFastMaskPaths) {
        if (maskPathRuns(path)) {
            SCOPED_TRACE(maskPathName(path));
            BlockMasks fast;
            maskWhole(path, block, markers, fast);
            expectSameMasks(fast, portable, block.size());
        }
    }
    BlockMasks chosen;
    maskBlock(block, markers, chosen);
    chosen.tpPairs = pairsFoundOneByOne(block, chosen);
    expectSameMasks(chosen, portable, block.size());
}

// Bytes that mean something to the masks, their neighbours in case folding, and any others.
std::string randomBytes(std::mt19937& random, std::size_t size) {
    const char alphabet[] = {'\n',          ';',    '/',    '$',    '*',    'i',  'I',
                             't',           'T',    'p',    'P',    'a',    '\0', '\r',
                             '\x0A' | 0x20, '\x14', '\x10', '\x80', '\xFF', ' '};
    std::string bytes(size, ' ');
    for (char& c : bytes) {
        c = random() % 4 == 0 ? static_cast<char>(random()) : alphabet[random() % sizeof alphabet];
    }
    return bytes;
}

TEST(BlockMasks, PortableMasksFollowTheRules) {
    std::mt19937 random(99);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64},
          std::size_t{65}, std::size_t{200}, kMaskBlock}) {
        for (const Markers markers : {Markers::kHeadersOnly, Markers::kHeadersAndIncludes}) {
            SCOPED_TRACE("size " + std::to_string(size));
            expectRightMasks(randomBytes(random, size), markers);
        }
    }
    expectRightMasks(";***DT\n/***DT\n$include x\n;tP\n\n;*", Markers::kHeadersAndIncludes);
}

// Any length at every alignment in memory; a block ends where the buffer does, so a read
// past it would be caught by the sanitizers.
TEST(BlockMasks, FastMasksEqualThePortableOnes) {
    std::mt19937 random(4242);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = random() % 3 == 0 ? kMaskBlock - random() % 130 : random() % 300;
        std::string bytes = randomBytes(random, size + 16);
        if (round % 3 == 1) {
            std::replace(bytes.begin(), bytes.end(), '\r', 'r');  // blocks of clean text too
        }
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const std::vector<char> exact(
                bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
            const std::string_view block(exact.data(), exact.size());
            const Markers markers =
                round % 2 == 0 ? Markers::kHeadersOnly : Markers::kHeadersAndIncludes;
            SCOPED_TRACE("round " + std::to_string(round) + ", offset " + std::to_string(offset));
            expectFastEqualsPortable(block, markers);
        }
    }
}

// A byte with the high bit set is negative where char is signed (x86-64) and not where it is
// unsigned (arm64). None is a line feed, a marker or a tp letter, not even with its high bit
// cleared or its case bit set, and none hides the real ones behind it.
TEST(BlockMasks, BytesWithTheHighBitSetMeanNothing) {
    std::string block;
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char high = static_cast<char>(byte);
        block += std::string{'\n', high, 'p', 't', high, high, 'T', 'P', '\n', ';'};
    }
    BlockMasks expected;
    for (std::size_t at = 0; at < block.size(); ++at) {
        setBit(expected.lineFeeds, at, at % 10 == 0 || at % 10 == 8);
        setBit(expected.tpPairs, at, at % 10 == 6);
        setBit(expected.markupStarts, at, at % 10 == 9);
    }
    expected.firstNul = block.size();
    for (const Markers markers : {Markers::kHeadersOnly, Markers::kHeadersAndIncludes}) {
        expectSameMasks(expectedMasks(block, markers), expected, block.size());
        for (const MaskPath path :
             {MaskPath::kPortable, MaskPath::kSse2, MaskPath::kAvx2, MaskPath::kNeon}) {
            if (maskPathRuns(path)) {
                SCOPED_TRACE(maskPathName(path));
                BlockMasks masks;
                maskWhole(path, block, markers, masks);
                expectSameMasks(masks, expected, block.size());
            }
        }
    }
}

// One CR, or none, at each place a vector way splits a block: first and last byte of a
// vector, of a chunk, and of the short last chunk that is read from a padded copy.
TEST(BlockMasks, SeeACarriageReturnWhereverItIs) {
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{33}, std::size_t{64},
          std::size_t{65}, std::size_t{130}, kMaskBlock}) {
        for (const std::size_t at : {std::size_t{0}, size / 2, size - 1, size}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", CR at " + std::to_string(at));
            std::string block(size, 'a');
            if (at < size) {
                block[at] = '\r';
            }
            BlockMasks masks;
            maskBlockPortable(block, Markers::kHeadersAndIncludes, masks);
            EXPECT_EQ(masks.hasCarriageReturn, at < size);
            expectFastEqualsPortable(block, Markers::kHeadersAndIncludes);
        }
    }
}

// A fast way left out of the build by a wrong guard would make the test above pass on the
// plain loop alone.
TEST(BlockMasks, EachProcessorRunsItsFastWays) {
#if defined(__x86_64__)
    const bool sse2 = true;
#else
    const bool sse2 = false;
#endif
#if defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const bool neon = true;
#else
    const bool neon = false;
#endif
    EXPECT_TRUE(maskPathRuns(MaskPath::kPortable));
    EXPECT_EQ(maskPathRuns(MaskPath::kSse2), sse2);
    EXPECT_EQ(maskPathRuns(MaskPath::kNeon), neon);
    if (!sse2) {
        EXPECT_FALSE(maskPathRuns(MaskPath::kAvx2));
    }
}

// The pairs are made a word at a time, as asked for: a pair across two words is found from
// either side, each word is made once however it is reached, and a block masked anew keeps
// nothing of the pairs of the one before.
TEST(BlockMasks, TpPairsAreMadeWhereAskedAndForgottenByTheNextBlock) {
    std::string block(200, 'a');
    block[63] = 't';
    block[64] = 'P';
    block[130] = 'T';
    block[131] = 'p';
    BlockMasks masks;
    maskBlock(block, Markers::kHeadersOnly, masks);
    EXPECT_EQ(nextTpPair(block, masks, 100, 140), 130u);
    EXPECT_EQ(nextTpPair(block, masks, 64, 140), 130u);
    EXPECT_EQ(nextTpPair(block, masks, 0, 63), 63u);  // the range ends at the pair
    EXPECT_EQ(nextTpPair(block, masks, 0, 64), 63u);
    EXPECT_EQ(nextTpPair(block, masks, 63, 63), 63u);
    EXPECT_EQ(nextTpPair(block, masks, 132, 200), 200u);
    const std::string noPairs(200, 'a');
    maskBlock(noPairs, Markers::kHeadersOnly, masks);
    EXPECT_EQ(nextTpPair(noPairs, masks, 0, 200), 200u);
    // A pair whose "p" would be the first byte behind the block is none.
    const std::string cut = block.substr(0, 64);
    maskBlock(cut, Markers::kHeadersOnly, masks);
    EXPECT_EQ(nextTpPair(cut, masks, 0, 64), 64u);
}

TEST(BlockMasks, NextMaskBitStaysInItsRange) {
    BlockMasks masks;
    maskBlockPortable(std::string(100, 'a') + "\n" + std::string(100, 'b') + "\n",
                      Markers::kHeadersOnly, masks);
    EXPECT_EQ(nextMaskBit(masks.lineFeeds, 0, 300), 100u);
    EXPECT_EQ(nextMaskBit(masks.lineFeeds, 100, 300), 100u);
    EXPECT_EQ(nextMaskBit(masks.lineFeeds, 101, 300), 201u);
    EXPECT_EQ(nextMaskBit(masks.lineFeeds, 101, 201), 201u);
    EXPECT_EQ(nextMaskBit(masks.lineFeeds, 202, 4096), 4096u);
    EXPECT_EQ(nextMaskBit(masks.lineFeeds, 50, 50), 50u);
}

}  // namespace
}  // namespace kaldrex
