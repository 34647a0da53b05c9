// SPDX-License-Identifier: MIT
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
    state.counters["pieces"] =
        static_cast<double>(pieces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CutEveryPiece)->Unit(benchmark::kMillisecond);

// The scanner's path outside a group: pieces that cannot begin markup are skipped uncut, the
// others cut. Over the corpus mix, where a group line is cut like any other.
void BM_SkipAndCutPieces(benchmark::State& state) {
    constexpr LeadBytes kLead = {{';', '/', '$'}, {'*', '*', 'i'}};
    const std::string& text = corpusText();
    SourceReader reader;
    std::uint64_t pieces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        startReaderOnText(reader, text);
        state.ResumeTiming();
        std::string_view piece;
        for (;;) {
            pieces += skipPieces(reader, kLead);
            if (!nextPiece(reader, piece)) {
                break;
            }
            benchmark::DoNotOptimize(piece.data());
            ++pieces;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["pieces"] =
        static_cast<double>(pieces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SkipAndCutPieces)->Unit(benchmark::kMillisecond);

// Skipping alone, over text where no line begins like markup.
void BM_SkipPieces(benchmark::State& state) {
    constexpr LeadBytes kLead = {{';', '/', '$'}, {'*', '*', 'i'}};
    std::string text;
    Random random{7};
    while (text.size() < (4u << 20)) {
        text += codeLine(random, random.chance(50) ? Style::kSemicolon : Style::kSlashStar);
        text += '\n';
    }
    std::uint64_t pieces = 0;
    for (auto _ : state) {
        const PieceSkip skip = skipPiecesIn(text, kLead);
        benchmark::DoNotOptimize(skip.bytes);
        pieces += skip.pieces;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["pieces"] =
        static_cast<double>(pieces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SkipPieces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kaldrex::bench
