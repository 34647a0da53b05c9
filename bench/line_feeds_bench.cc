// SPDX-License-Identifier: MIT
// The CR LF writer: one line at a time as the scanner writes, and over large spans.
#include <benchmark/benchmark.h>

#include "bench_text.h"
#include "common/line_feeds.h"
#include "common/output_sink.h"

namespace kaldrex::bench {
namespace {

// Times the sink with one short line per call and with 256 KiB per call, then expandLineFeeds by
// itself on 64 KiB. The two sink loops call trim after each write, inside the timed loop, to bound
// the collected text. The throughput reported counts the bytes handed in, not the bytes that come
// out.
void BM_WriteLinesToSink(benchmark::State& state) {
    const std::string_view line = " the buffer count value returns the next entry\n";
    MemoryOutput output;
    for (auto _ : state) {
        writeToSink(output.context.output, line);
        output.trim();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_WriteLinesToSink);

void BM_WriteSpanToSink(benchmark::State& state) {
    const std::string_view span = std::string_view(corpusText()).substr(0, 256 << 10);
    MemoryOutput output;
    for (auto _ : state) {
        writeToSink(output.context.output, span);
        output.trim();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * span.size()));
}
BENCHMARK(BM_WriteSpanToSink);

void BM_ExpandLineFeeds(benchmark::State& state) {
    const std::string_view span = std::string_view(corpusText()).substr(0, 64 << 10);
    // Room for the worst case, where each byte is a line feed and becomes two; allocated ahead of
    // the loop so its cost stays out of the timing.
    std::string out(2 * span.size(), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(expandLineFeeds(span, out.data()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * span.size()));
}
BENCHMARK(BM_ExpandLineFeeds);

}  // namespace
}  // namespace kaldrex::bench
