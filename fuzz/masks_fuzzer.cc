// SPDX-License-Identifier: MIT
// Fuzzes the mask pass: the SIMD masks of any block, any bytes at any alignment, are the
// masks of the plain loop, for each SIMD way the processor runs (SSE2, AVX2, NEON).
//
// Input: one byte whose low six bits give the block's offset into its allocation and whose
// top bit picks the markers (with $include or without), then the block itself (at most the
// mask block's size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "extract/block_masks.h"

namespace {

constexpr std::size_t kAlignment = 64;

// The words that hold bits of a block of `size` bytes; nothing is said behind them.
bool sameMasks(const kaldrex::BlockMasks& a, const kaldrex::BlockMasks& b, std::size_t size) {
    const std::size_t words = (size + kaldrex::kMaskBits - 1) / kaldrex::kMaskBits;
    for (std::size_t k = 0; k < words; ++k) {
        if (a.lineFeeds[k] != b.lineFeeds[k] || a.markupStarts[k] != b.markupStarts[k] ||
            a.tpPairs[k] != b.tpPairs[k]) {
            return false;
        }
    }
    return a.firstNul == b.firstNul && a.hasCarriageReturn == b.hasCarriageReturn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size - 1 > kaldrex::kMaskBlock) {
        return 0;
    }
    const std::size_t offset = data[0] % kAlignment;
    const kaldrex::Markers markers = (data[0] & 0x80) != 0 ? kaldrex::Markers::kHeadersOnly
                                                           : kaldrex::Markers::kHeadersAndIncludes;
    const std::size_t length = size - 1;
    // The block ends where its allocation does, so the sanitizer sees any read past it;
    // malloc's alignment plus the offset puts it at every alignment a vector load knows.
    auto* storage = static_cast<char*>(std::malloc(offset + length + 1));
    if (storage == nullptr) {
        return 0;
    }
    char* const block = storage + offset + 1;
    std::memcpy(block, data + 1, length);
    const std::string_view text(block, length);
    const auto fast = std::make_unique<kaldrex::BlockMasks>();
    const auto portable = std::make_unique<kaldrex::BlockMasks>();
    kaldrex::maskBlockPortable(text, markers, *portable);
    kaldrex::makeTpPairsBy(kaldrex::MaskPath::kPortable, text, *portable);
    for (const auto path : kaldrex::kFastMaskPaths) {
        if (kaldrex::maskPathRuns(path)) {
            kaldrex::maskBlockBy(path, text, markers, *fast);
            kaldrex::makeTpPairsBy(path, text, *fast);
            if (!sameMasks(*fast, *portable, length)) {
                std::abort();
            }
        }
    }
    std::free(storage);
    return 0;
}
