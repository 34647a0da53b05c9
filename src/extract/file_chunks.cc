// SPDX-License-Identifier: MIT
// Cutting a big file into parts and summing up each part's effect on the scan state. The
// summary walks the pieces as the scanner does, from the same masks, but looks only at the
// first characters of each piece and, while no group with an implicit end may be open,
// only at the pieces that begin with the first character of a marker.
#include "extract/file_chunks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/nothrow_memory.h"
#include "extract/block_masks.h"
#include "extract/group_rules.h"
#include "extract/markup.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

// Bytes read at a time while looking for the line feed behind a cut: most lines end in it.
constexpr std::size_t kCutProbe = 4096;
// A file whose lines run past this many aimed cuts in a row is taken for one of very long
// lines, and cut no further: looking on reads up to kCutSearch a cut for nothing (the 256 MiB
// one-line bench file: 8 MiB, 1.2 times its one-thread time at 3 threads).
constexpr unsigned kMostMissedCuts = 4;

// Outside a group, or in a group with an explicit end, a piece changes the state only when
// it begins with a header or end marker; the first two characters of each tell.
static_assert(kSemicolonEnd[0] == kSemicolonHeader[0] && kSlashStarEnd[0] == kSlashStarHeader[0] &&
              kSlashStarEnd[1] == kSlashStarHeader[1]);

bool mayChangeSettledState(char first, char second) {
    if (first == kSemicolonHeader[0]) {
        return second == kSemicolonHeader[1] || second == kSemicolonEnd[1];
    }
    return first == kSlashStarHeader[0] && second == kSlashStarHeader[1];
}

// The same for a piece that may be shorter than two characters.
bool mayChangeSettledState(std::string_view piece) {
    return piece.size() >= 2 && mayChangeSettledState(piece[0], piece[1]);
}

// The offset just behind the first line feed at or after `from` and before `limit`, or
// kToTheEnd when there is none there or a read fails.
std::uint64_t behindLineFeed(int fd, std::uint64_t from, std::uint64_t limit) {
    alignas(kBlockAlignment) char probe[kCutProbe];
    while (from < limit) {
        const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(kCutProbe, limit - from));
        const std::ptrdiff_t got = readSomeAt(fd, probe, ask, from);
        if (got <= 0) {
            return kToTheEnd;
        }
        const auto* lineFeed =
            static_cast<const char*>(std::memchr(probe, '\n', static_cast<std::size_t>(got)));
        if (lineFeed != nullptr) {
            return from + static_cast<std::uint64_t>(lineFeed - probe) + 1;
        }
        from += static_cast<std::uint64_t>(got);
    }
    return kToTheEnd;
}

// The exit state for each entry state so far, and the pieces so far.
struct StateWalk {
    ChunkSummary summary;
    bool unsettled = true;  // some entry state may be in a group with an implicit end
};

void walkPiece(StateWalk& walk, std::string_view piece) {
    ++walk.summary.pieces;
    if (!walk.unsettled && !mayChangeSettledState(piece)) {
        return;
    }
    walk.unsettled = false;
    for (std::size_t entry = 0; entry < kScanStates; ++entry) {
        ScanState& state = walk.summary.exitStates[entry];
        const ScanState before = state;
        state = stateAfterPiece(state, piece);
        if (before == ScanState::kOutside && state != ScanState::kOutside) {
            walk.summary.groupOpenedAt[entry] = walk.summary.pieces;
        }
        walk.unsettled = walk.unsettled || (state != ScanState::kOutside && !hasExplicitEnd(state));
    }
}

// One masked block of the part's clean text, as the scanner masks it.
struct SummaryBlock {
    std::string_view text;
    bool endsText = false;
    std::size_t nul = 0;  // the first NUL at or after the piece in hand, or the block's size
};

// The end of the piece at `at`, as the scanner cuts it; 0 when it runs past the block.
std::size_t pieceEndIn(const SummaryBlock& block, const BlockMasks& masks, std::size_t at) {
    const std::size_t size = block.text.size();
    const std::size_t limit = std::min(at + kPieceLimit, size);
    const std::size_t lineFeed = nextMaskBit(masks.lineFeeds, at, limit);
    if (lineFeed < limit) {
        return lineFeed + 1;
    }
    if (at + kPieceLimit <= size || (block.endsText && at < size)) {
        return limit;
    }
    return 0;
}

// From the piece start `at`, passes over the whole pieces that cannot change a settled state,
// those that begin with no marker's first character, and counts them; stops at a piece that
// may, at a long line (whose pieces the caller takes one by one), or at the first piece that
// does not lie wholly in the block. Hot: a mask word of short lines and no marked line start
// costs a popcount.
template <bool kByInstruction>
[[gnu::always_inline]] inline std::size_t skipSettledWith(const SummaryBlock& block,
                                                          const BlockMasks& masks, std::size_t at,
                                                          std::uint32_t& pieces) {
    // The piece in hand may begin within a long line, where no mask bit marks it.
    if (at + 1 >= block.text.size() || mayChangeSettledState(block.text[at], block.text[at + 1])) {
        return at;
    }
    std::size_t pieceStart = at;
    const std::size_t words = (block.text.size() + kMaskBits - 1) / kMaskBits;
    std::uint64_t from = ~std::uint64_t{0} << (at % kMaskBits);
    for (std::size_t k = at / kMaskBits; k < words; ++k, from = ~std::uint64_t{0}) {
        const std::size_t wordStart = k * kMaskBits;
        const std::uint64_t lineFeeds = masks.lineFeeds[k] & from;
        // Lines after the first one that ends in this word end in it too: all shorter than
        // the piece limit.
        const bool shortLine =
            lineFeeds != 0
                ? wordStart + static_cast<std::size_t>(std::countr_zero(lineFeeds)) - pieceStart <
                      kPieceLimit
                : wordStart + kMaskBits - pieceStart <= kPieceLimit;
        if (!shortLine) {
            return pieceStart;
        }
        const std::uint64_t starts = masks.markupStarts[k] & from;
        if (starts != 0) {
            const auto stop = static_cast<unsigned>(std::countr_zero(starts));
            pieces += bitsSetIn<kByInstruction>(lineFeeds & ((std::uint64_t{1} << stop) - 1));
            return wordStart + stop;
        }
        if (lineFeeds != 0) {
            pieces += bitsSetIn<kByInstruction>(lineFeeds);
            pieceStart =
                wordStart + kMaskBits - static_cast<std::size_t>(std::countl_zero(lineFeeds));
        }
    }
    return pieceStart;
}

#if defined(__x86_64__) || defined(__i386__)
// Built twice, as the scanner's skip is, and the processor picks: with the popcount
// instruction where it has one (callgrind, the 16 MiB bench file in parts on threads: 34.4
// million instructions for the summaries, against 37.9 million by countBits alone).
[[gnu::target("popcnt")]] std::size_t skipSettledByPopcnt(const SummaryBlock& block,
                                                          const BlockMasks& masks, std::size_t at,
                                                          std::uint32_t& pieces) {
    return skipSettledWith<true>(block, masks, at, pieces);
}

std::size_t skipSettled(const SummaryBlock& block, const BlockMasks& masks, std::size_t at,
                        std::uint32_t& pieces) {
    if (__builtin_cpu_supports("popcnt")) {
        return skipSettledByPopcnt(block, masks, at, pieces);
    }
    return skipSettledWith<false>(block, masks, at, pieces);
}
#else
std::size_t skipSettled(const SummaryBlock& block, const BlockMasks& masks, std::size_t at,
                        std::uint32_t& pieces) {
    return skipSettledWith<false>(block, masks, at, pieces);
}
#endif

// Walks the whole pieces of `block`; gives where the first piece it could not see whole
// begins.
std::size_t walkBlock(StateWalk& walk, SummaryBlock& block, const BlockMasks& masks) {
    std::size_t at = 0;
    for (;;) {
        if (!walk.unsettled) {
            at = skipSettled(block, masks, at, walk.summary.pieces);
        }
        const std::size_t end = pieceEndIn(block, masks, at);
        if (end == 0) {
            return at;
        }
        if (block.nul < at) {
            const void* nul = std::memchr(block.text.data() + at, '\0', block.text.size() - at);
            block.nul =
                nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - block.text.data())
                    : block.text.size();
        }
        walkPiece(walk, block.text.substr(at, std::min(end, block.nul) - at));
        at = end;
    }
}

}  // namespace

std::size_t chunkCountFor(std::uint64_t fileSize, std::uint64_t chunkBytes) {
    const std::uint64_t count = chunkBytes == 0 ? 1 : (fileSize + chunkBytes - 1) / chunkBytes;
    return static_cast<std::size_t>(std::max<std::uint64_t>(count, 1));
}

std::size_t findChunkCuts(int fd, std::uint64_t fileSize, std::uint64_t chunkBytes,
                          std::span<std::uint64_t> cuts, std::uint64_t searchBytes) {
    if (cuts.empty()) {
        return 0;
    }
    cuts[0] = 0;
    std::size_t count = 1;
    unsigned misses = 0;
    for (std::uint64_t aim = chunkBytes; chunkBytes > 0 && aim < fileSize && count < cuts.size();
         aim += chunkBytes) {
        const std::uint64_t from = std::max(aim - 1, cuts[count - 1]);
        const std::uint64_t cut = behindLineFeed(fd, from, std::min(from + searchBytes, fileSize));
        if (cut < fileSize) {
            cuts[count++] = cut;
            misses = 0;
        } else if (++misses == kMostMissedCuts) {
            break;
        }
    }
    return count;
}

FileRange chunkRange(std::span<const std::uint64_t> cuts, std::size_t count, std::size_t chunk) {
    return {cuts[chunk], chunk + 1 < count ? cuts[chunk + 1] : kToTheEnd};
}

bool summarizeChunk(int fd, FileRange range, std::size_t readBlockSize, ChunkSummary& summary) {
    const std::unique_ptr<BlockMasks> masks = newNothrow<BlockMasks>();
    SourceReader reader;
    if (!masks || !startReaderOnRange(reader, fd, readBlockSize, range)) {
        return false;
    }
    StateWalk walk;
    for (std::size_t entry = 0; entry < kScanStates; ++entry) {
        walk.summary.exitStates[entry] = static_cast<ScanState>(entry);
    }
    for (;;) {
        while (cleanText(reader).size() < kMaskBlock && readMore(reader)) {
        }
        const std::string_view inHand = cleanText(reader);
        if (inHand.empty()) {
            break;
        }
        SummaryBlock block;
        block.text = inHand.substr(0, kMaskBlock);
        block.endsText = block.text.size() == inHand.size() && hasAllText(reader);
        maskBlock(block.text, Markers::kHeadersOnly, *masks);
        block.nul = masks->firstNul;
        consume(reader, walkBlock(walk, block, *masks));
    }
    if (reader.readFailed) {
        return false;
    }
    summary = walk.summary;
    return true;
}

}  // namespace kaldrex
