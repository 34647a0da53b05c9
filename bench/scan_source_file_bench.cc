// SPDX-License-Identifier: MIT
// The whole scanner over a file in the page cache, output collected in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench_text.h"
#include "extract/file_chunks.h"
#include "extract/scan_source_file.h"
#include "platform/platform.h"

namespace kaldrex::bench {
namespace {

// The corpus text in a temporary file that lives as long as the benchmark program.
struct CorpusFile {
    std::string path;
    CorpusFile() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir != nullptr ? dir : "/tmp") + "/kaldrex_bench_XXXXXX";
        const int fd = mkstemp(path.data());
        const std::string& text = corpusText();
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::perror("kaldrex_bench");
            std::exit(1);
        }
        close(fd);
    }
    ~CorpusFile() { unlink(path.c_str()); }
};

const CorpusFile& corpusFile() {
    static const CorpusFile file;
    return file;
}

void BM_ScanSourceFile(benchmark::State& state) {
    const CorpusFile& file = corpusFile();
    MemoryOutput output;
    for (auto _ : state) {
        scanSourceFile(output.context, file.path);
        flushSink(output.context.output);
        output.trim();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusText().size()));
}
BENCHMARK(BM_ScanSourceFile)->Unit(benchmark::kMillisecond);

// The pass that sums up a part of a big file for every entry state, so that the parts
// behind it can be scanned before it is: the work a file in parts adds to its scan.
void BM_SummarizeChunk(benchmark::State& state) {
    FileFacts facts;
    const int fd = openForReading(corpusFile().path.c_str(), facts);
    for (auto _ : state) {
        ChunkSummary summary;
        benchmark::DoNotOptimize(summarizeChunk(fd, {0, kToTheEnd}, kDefaultBlockSize, summary));
        benchmark::DoNotOptimize(summary);
    }
    closeFile(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusText().size()));
}
BENCHMARK(BM_SummarizeChunk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kaldrex::bench
