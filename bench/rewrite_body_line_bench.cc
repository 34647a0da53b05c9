// SPDX-License-Identifier: MIT
// The rewrite of the body lines the scanner hands over, with the tp pair its masks show, on
// the lines it meets most and on the ones that make it look longest.
#include <benchmark/benchmark.h>

#include "bench_text.h"
#include "extract/rewrite_body_line.h"

namespace kaldrex::bench {
namespace {

struct BodyLine {
    const char* name;
    std::string text;
};

const BodyLine kBodyLines[] = {
    {"plain comment", " the buffer count value returns the next entry\n"},
    {"stamped", " holds the next pointer tp=@ value of this table\n"},
    {"near miss", " the output flag is set by the caller tp=@x next\n"},
    {"no tp, 254 bytes", std::string(253, 'x') + "\n"},
    {"lone t, 254 bytes", std::string(253, 't') + "\n"},
    {"blanks around =, 254 bytes",
     "tp" + std::string(125, ' ') + "=" + std::string(124, ' ') + "@ \n"},
    {"run of @, 254 bytes", "tp=" + std::string(249, '@') + " \n"},
};

void BM_RewriteBodyLine(benchmark::State& state) {
    const BodyLine& line = kBodyLines[state.range(0)];
    state.SetLabel(line.name);
    // Where the scanner's masks would show the first tp pair.
    const std::size_t pair = firstTpPair(line.text);
    MemoryOutput output;
    for (auto _ : state) {
        rewriteBodyLine(output.context, line.text, pair, "src/d12/f1234.asm", 4321);
        output.trim();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.text.size()));
}
BENCHMARK(BM_RewriteBodyLine)->DenseRange(0, std::size(kBodyLines) - 1);

}  // namespace
}  // namespace kaldrex::bench
