// SPDX-License-Identifier: MIT
// The tp=@ location stamp: "tp", blanks, "=", blanks, a run of "@" and then a blank or comma.
#include "extract/rewrite_body_line.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/decimal.h"
#include "extract/markup.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kaldrex {
namespace {

constexpr std::size_t kShortestStampable = 4;

// Setting bit 5 folds "T" onto "t" and "P" onto "p", and no other byte onto either.
constexpr unsigned char kCaseBit = 0x20;

constexpr char kTpFirst = kTpPair[0];
constexpr char kTpSecond = kTpPair[1];

bool isT(char c) {
    return (static_cast<unsigned char>(c) | kCaseBit) == kTpFirst;
}
bool isP(char c) {
    return (static_cast<unsigned char>(c) | kCaseBit) == kTpSecond;
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kLowSevenBits = kEveryByte * 0x7F;

std::uint64_t loadWord(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The high bit of every byte of `word` that equals `c` after case folding, and no other bit.
// The low seven bits of a byte plus 0x7F reach the high bit unless they are all zero, and never
// carry into the next byte.
std::uint64_t foldedBytesEqual(std::uint64_t word, char c) {
    const std::uint64_t zeroWhereEqual =
        (word | kEveryByte * kCaseBit) ^ (kEveryByte * static_cast<unsigned char>(c));
    const std::uint64_t nonZero =
        ((zeroWhereEqual & kLowSevenBits) + kLowSevenBits) | zeroWhereEqual;
    return ~nonZero & ~kLowSevenBits;
}

std::size_t firstFlaggedByte(std::uint64_t bits) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(bits)) / 8;
    }
}

#if defined(__SSE2__)
__m128i foldedBlock(const char* bytes) {
    __m128i block;
    std::memcpy(&block, bytes, sizeof block);
    return _mm_or_si128(block, _mm_set1_epi8(static_cast<char>(kCaseBit)));
}

// Sixteen positions at a time where SSE2 is there, which is on every x86-64 processor.
std::size_t findTpPairInBlocks(std::string_view text, std::size_t& i) {
    const __m128i letterT = _mm_set1_epi8(kTpFirst);
    const __m128i letterP = _mm_set1_epi8(kTpSecond);
    for (; i + 17 <= text.size(); i += 16) {
        const __m128i here = foldedBlock(text.data() + i);
        const __m128i next = foldedBlock(text.data() + i + 1);
        const __m128i pairs =
            _mm_and_si128(_mm_cmpeq_epi8(here, letterT), _mm_cmpeq_epi8(next, letterP));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(pairs));
        if (found != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(found));
        }
    }
    return std::string_view::npos;
}
#else
std::size_t findTpPairInBlocks(std::string_view, std::size_t&) {
    return std::string_view::npos;
}
#endif

// Hot: guarded by BM_RewriteBodyLine and BM_ScanSourceFile. A "t" at each position is tested
// against a "p" one byte further on many positions at a time, with no branch on each letter:
// in 16-byte blocks, then in 64-bit words, then one by one.
std::size_t findTpPair(std::string_view text) {
    std::size_t i = 0;
    const std::size_t inBlocks = findTpPairInBlocks(text, i);
    if (inBlocks != std::string_view::npos) {
        return inBlocks;
    }
    for (; i + 9 <= text.size(); i += 8) {
        const std::uint64_t pairs = foldedBytesEqual(loadWord(text.data() + i), kTpFirst) &
                                    foldedBytesEqual(loadWord(text.data() + i + 1), kTpSecond);
        if (pairs != 0) {
            return i + firstFlaggedByte(pairs);
        }
    }
    for (; i + 1 < text.size(); ++i) {
        if (isT(text[i]) && isP(text[i + 1])) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == kBlank) {
        ++at;
    }
    return at;
}

// Where the stamp goes, given where the first tp pair of `text` begins: see findStampPosition.
std::size_t stampPositionFrom(std::string_view text, std::size_t pair) {
    std::size_t at = skipBlanks(text, pair + kTpPair.size());
    if (at == text.size() || text[at] != kAssignment) {
        return 0;
    }
    at = skipBlanks(text, at + 1);
    if (at == text.size() || text[at] != kStampPoint) {
        return 0;
    }
    while (at + 1 < text.size() && text[at + 1] == kStampPoint) {
        ++at;
    }
    if (at + 1 == text.size()) {
        return 0;
    }
    const char behind = text[at + 1];
    return behind == kBlank || behind == kStampFollower ? at + 1 : 0;
}

// Writes `text` through the sink: a piece's text, whose only line feed can be its last byte,
// without a search for line feeds; any other text with one.
void writeText(OutputSink& output, std::string_view text, bool isPieceText) {
    if (isPieceText) {
        writePieceToSink(output, text);
    } else {
        writeToSink(output, text);
    }
}

// Writes the line with the stamp behind `stampAt`, or unchanged when that is 0. Only the
// display name may hold line feeds anywhere, and the number and separator none.
void writeStamped(RunContext& context, std::string_view text, std::size_t stampAt,
                  std::string_view displayName, std::uint32_t lineNumber, bool isPieceText) {
    OutputSink& output = context.output;
    if (stampAt == 0) {
        writeText(output, text, isPieceText);
        return;
    }
    writeText(output, text.substr(0, stampAt), isPieceText);
    writeToSink(output, displayName);
    writePieceToSink(output, kStampSeparator);
    writePieceToSink(output, decimal(lineNumber).text());
    writeText(output, text.substr(stampAt), isPieceText);
}

}  // namespace

std::size_t findStampPosition(std::string_view text) {
    if (text.size() < kShortestStampable) {
        return 0;
    }
    const std::size_t pair = findTpPair(text);
    return pair == std::string_view::npos ? 0 : stampPositionFrom(text, pair);
}

void rewriteBodyLine(RunContext& context, std::string_view text, std::string_view displayName,
                     std::uint32_t lineNumber) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    if (nul != nullptr) {
        text =
            text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    }
    writeStamped(context, text, findStampPosition(text), displayName, lineNumber, false);
}

void rewriteBodyLineAt(RunContext& context, std::string_view text, std::size_t tpPair,
                       std::string_view displayName, std::uint32_t lineNumber) {
    const std::size_t stampAt = text.size() < kShortestStampable || tpPair == std::string_view::npos
                                    ? 0
                                    : stampPositionFrom(text, tpPair);
    writeStamped(context, text, stampAt, displayName, lineNumber, true);
}

}  // namespace kaldrex
