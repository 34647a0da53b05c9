// SPDX-License-Identifier: MIT
// The reader's cleaning and the mask pass over text in memory: their cost per byte without
// read(2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "bench_text.h"
#include "common/source_reader.h"
#include "extract/block_masks.h"

namespace kaldrex::bench {
namespace {

// The reader's cleaning of a text with CR LF lines, the way a file that shows a CR is read:
// more clean text asked for once little is left in hand.
void BM_CleanText(benchmark::State& state) {
    std::string text = corpusText();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.insert(at, 1, '\r');
    }
    SourceReader reader;
    for (auto _ : state) {
        state.PauseTiming();
        startReaderOnText(reader, text);
        state.ResumeTiming();
        while (readMore(reader) || !cleanText(reader).empty()) {
            benchmark::DoNotOptimize(cleanText(reader).data());
            consume(reader, cleanText(reader).size());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CleanText)->Unit(benchmark::kMillisecond);

// The mask pass alone, block after block over the corpus mix, with includes followed, in
// each way the processor runs: 0 the plain loop, 1 SSE2, 2 AVX2, 3 NEON.
void BM_MaskBlock(benchmark::State& state) {
    const auto path = static_cast<MaskPath>(state.range(0));
    if (!maskPathRuns(path)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    const std::string& text = corpusText();
    const auto masks = std::make_unique<BlockMasks>();
    for (auto _ : state) {
        for (std::size_t at = 0; at < text.size(); at += kMaskBlock) {
            const std::string_view block =
                std::string_view(text).substr(at, std::min(kMaskBlock, text.size() - at));
            maskBlockBy(path, block, Markers::kHeadersAndIncludes, *masks);
            benchmark::DoNotOptimize(masks->markupStarts[0]);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MaskBlock)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kaldrex::bench
