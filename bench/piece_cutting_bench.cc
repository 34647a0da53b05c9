// Piece cutting over text in memory: the reader's cost per byte without the cost of read(2).
#include <benchmark/benchmark.h>

#include "bench_text.h"
#include "common/source_reader.h"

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
    state.counters["pieces"] = static_cast<double>(pieces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CutEveryPiece)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kaldrex::bench
