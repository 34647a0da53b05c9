// SPDX-License-Identifier: MIT
// Masks 128 KiB of the corpus mix, half assembly and half C, PASSES times in one way of the
// mask pass, for counting the instructions that way takes (bench/mask_instructions).
//
//   kaldrex_mask_passes WAY PASSES      WAY: 0 the plain loop, 1 SSE2, 2 AVX2, 3 NEON
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "corpus_lines.h"
#include "extract/block_masks.h"

int main(int argc, char** argv) {
    using namespace kaldrex;
    if (argc != 3) {
        std::fputs("usage: kaldrex_mask_passes WAY PASSES\n", stderr);
        return 2;
    }
    const auto path = static_cast<MaskPath>(std::strtoul(argv[1], nullptr, 10));
    const unsigned long passes = std::strtoul(argv[2], nullptr, 10);
    if (!maskPathRuns(path)) {
        std::fprintf(stderr, "this processor has no %s way\n", maskPathName(path));
        return 2;
    }
    constexpr std::size_t kHalf = std::size_t{64} << 10;
    bench::Random random{42};
    std::string text = bench::joinedLines(bench::fileLines(random, bench::Style::kSemicolon, kHalf))
                           .substr(0, kHalf);
    text += bench::joinedLines(bench::fileLines(random, bench::Style::kSlashStar, kHalf))
                .substr(0, kHalf);
    const auto masks = std::make_unique<BlockMasks>();
    std::uint64_t seen = 0;  // keeps the masks in use
    for (unsigned long pass = 0; pass < passes; ++pass) {
        for (std::size_t at = 0; at < text.size(); at += kMaskBlock) {
            maskBlockBy(path, std::string_view(text).substr(at, kMaskBlock),
                        Markers::kHeadersAndIncludes, *masks);
            seen += masks->markupStarts[3] ^ masks->lineFeeds[7];
        }
    }
    std::printf("%zu bytes, %s, %lu passes (%llu)\n", text.size(), maskPathName(path), passes,
                static_cast<unsigned long long>(seen));
    return 0;
}
