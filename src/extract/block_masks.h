// SPDX-License-Identifier: MIT
// Bit masks over a block of text, made in one pass: its line feeds and the line starts that
// begin like markup, with its first NUL and whether it holds a CR; its tp pairs a word at a
// time where a body line asks for them. The scanner jumps from one set bit to the next
// instead of looking at every byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "extract/markup.h"

namespace kaldrex {

inline constexpr std::size_t kMaskBits = 64;
// Bytes of text in one block: many whole pieces, and with its 6 KiB of masks still close to
// the first-level cache (4 KiB blocks measured slower, from masking again what one block
// leaves of its last piece and from asking the reader more often).
inline constexpr std::size_t kMaskBlock = std::size_t{16} * 1024;
inline constexpr std::size_t kMaskWords = kMaskBlock / kMaskBits;

// Which markers a piece outside a group may begin with: the $include statement only while
// includes are followed.
enum class Markers { kHeadersOnly, kHeadersAndIncludes };

// Bit i of word i / 64 stands for byte i of the block.
struct BlockMasks {
    std::array<std::uint64_t, kMaskWords> lineFeeds{};
    // Byte i begins a line (byte 0 counts as a line start) and is the first character of a
    // marker the block was masked for; whether the second follows is for the scanner to see.
    // A piece that begins within a long line is not marked: no line feed comes before it.
    std::array<std::uint64_t, kMaskWords> markupStarts{};
    // Bytes i and i + 1 are the tp pair, in any mix of case. Both bytes lie in the block. Made
    // a word at a time, only once nextTpPair asks for the word: only body lines look at
    // pairs, and most text lies outside groups (see tpWordsMade).
    std::array<std::uint64_t, kMaskWords> tpPairs{};
    // Bit k says that word k of tpPairs is made; the mask pass clears them all.
    std::array<std::uint64_t, kMaskWords / kMaskBits> tpWordsMade{};
    std::size_t firstNul = 0;  // offset of the block's first NUL, or its size when it has none
    // Whether a CR is anywhere in the block: raw bytes without one are clean text already.
    bool hasCarriageReturn = false;
};

// The first two characters of the group headers.
inline constexpr char kHeaderFirst[] = {kSemicolonHeader[0], kSlashStarHeader[0]};
inline constexpr char kHeaderSecond[] = {kSemicolonHeader[1], kSlashStarHeader[1]};

// Whether a piece outside a group that begins with `first`, or with `first` and `second`,
// may be a marker. Inline: the walk over the pieces of a long line asks once a piece
// (callgrind, the 16 MiB one-line bench file: 6.40 million instructions, against 6.80
// million out of line).
inline bool mayBeginMarkup(Markers markers, char first) {
    for (const char lead : kHeaderFirst) {
        if (first == lead) {
            return true;
        }
    }
    return markers == Markers::kHeadersAndIncludes && first == kIncludeMarker[0];
}

inline bool beginsLikeMarkup(Markers markers, char first, char second) {
    for (std::size_t k = 0; k < std::size(kHeaderFirst); ++k) {
        if (first == kHeaderFirst[k] && second == kHeaderSecond[k]) {
            return true;
        }
    }
    return markers == Markers::kHeadersAndIncludes && first == kIncludeMarker[0] &&
           second == kIncludeMarker[1];
}

// The set bits of a mask word. A build for any x86-64 has no popcount instruction, and the
// library call costs more than these few operations.
inline unsigned countBits(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<unsigned>((bits * 0x0101010101010101) >> 56);
}

// The same by the processor's popcount instruction, for code built for a processor that has
// one (see skipOrdinaryPieces), or by countBits.
template <bool kByInstruction>
[[gnu::always_inline]] inline unsigned bitsSetIn(std::uint64_t bits) {
    if constexpr (kByInstruction) {
        return static_cast<unsigned>(std::popcount(bits));
    } else {
        return countBits(bits);
    }
}

// Masks `block`, at most kMaskBlock bytes, all but the tp pairs (nextTpPair makes those). Bits
// past its end are clear up to the end of its last word; the words behind that are not
// written, since nothing of the block lies there. The
// fastest way this processor has: AVX2 where it has it, else SSE2, which every x86-64 processor
// runs; NEON on AArch64; else the plain loop. Hot: guarded by BM_MaskBlock and
// BM_ScanSourceFile.
void maskBlock(std::string_view block, Markers markers, BlockMasks& masks);
// The same masks by a plain loop over the bytes, for any machine.
void maskBlockPortable(std::string_view block, Markers markers, BlockMasks& masks);

// Each way of making the masks, for the tests, fuzzers and benchmarks that hold them against
// each other. They give the same masks; a way runs only where the processor has it.
enum class MaskPath { kPortable, kSse2, kAvx2, kNeon };
inline constexpr MaskPath kFastMaskPaths[] = {MaskPath::kSse2, MaskPath::kAvx2, MaskPath::kNeon};
const char* maskPathName(MaskPath path);
bool maskPathRuns(MaskPath path);
void maskBlockBy(MaskPath path, std::string_view block, Markers markers, BlockMasks& masks);

// The first tp pair of `block`, the text `masks` were made of, at or after `from` and before
// `to`, or `to` when there is none; the words of the pairs it looks at are made first, those
// not made yet. Hot: guarded by BM_ScanSourceFile.
std::size_t nextTpPair(std::string_view block, BlockMasks& masks, std::size_t from, std::size_t to);
// Makes every word of the tp pairs of `block` by `path`, as nextTpPair would one by one.
void makeTpPairsBy(MaskPath path, std::string_view block, BlockMasks& masks);

// Whether bit `at` of `mask` is set.
inline bool maskBit(const std::array<std::uint64_t, kMaskWords>& mask, std::size_t at) {
    return ((mask[at / kMaskBits] >> (at % kMaskBits)) & 1) != 0;
}

// The lowest set bit of `mask` at or after `from` and before `to`, or `to` when there is none.
inline std::size_t nextMaskBit(const std::array<std::uint64_t, kMaskWords>& mask, std::size_t from,
                               std::size_t to) {
    if (from >= to) {
        return to;
    }
    std::size_t word = from / kMaskBits;
    std::uint64_t bits = mask[word] & (~std::uint64_t{0} << (from % kMaskBits));
    const std::size_t lastWord = (to - 1) / kMaskBits;
    while (bits == 0) {
        if (++word > lastWord) {
            return to;
        }
        bits = mask[word];
    }
    const std::size_t at = word * kMaskBits + static_cast<std::size_t>(std::countr_zero(bits));
    return at < to ? at : to;
}

}  // namespace kaldrex
