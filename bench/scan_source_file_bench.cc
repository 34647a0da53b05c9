// SPDX-License-Identifier: MIT
// The whole scanner over a file in the page cache, output collected in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench_text.h"
#include "extract/scan_source_file.h"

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

void BM_ScanSourceFile(benchmark::State& state) {
    static const CorpusFile file;
    MemoryOutput output;
    for (auto _ : state) {
        scanSourceFile(output.context, file.path);
        flushSink(output.context.output);
        output.trim();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusText().size()));
}
BENCHMARK(BM_ScanSourceFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kaldrex::bench
