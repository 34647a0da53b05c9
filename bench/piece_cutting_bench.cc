// SPDX-License-Identifier: MIT
// Piece cutting and the mask pass over text in memory: their cost per byte without read(2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "bench_text.h"
#include "common/source_reader.h"
#include "extract/block_masks.h"

namespace kaldrex::bench {
namespace {

// Every piece cut and looked at, as the scanner does inside a group.
void BM_CutEveryPiece(benchmark::State& state) {
    const std::string& text = corpusText();
    SourceReader reader;
    std::size_t pieces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        startReaderOnText(reader, text);
        state.ResumeTiming();
        std::string_view piece;
        while (nextPiece(reader, piece)) {
            benchmark::DoNotOptimize(piece.data());
            ++pieces;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["pieces"] =
        static_cast<double>(pieces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CutEveryPiece)->Unit(benchmark::kMillisecond);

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
