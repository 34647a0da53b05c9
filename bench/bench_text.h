// SPDX-License-Identifier: MIT
// Text and output targets shared by the micro-benchmarks.
#pragma once

#include <string>

#include "common/run_context.h"
#include "corpus_lines.h"
#include "support/collected_output.h"

namespace kaldrex::bench {

// A few MiB of the corpus mix, half assembly and half C, with LF line ends.
inline const std::string& corpusText() {
    static const std::string text = [] {
        Random random{42};
        std::string joined = joinedLines(fileLines(random, Style::kSemicolon, 2 << 20));
        joined += joinedLines(fileLines(random, Style::kSlashStar, 2 << 20));
        return joined;
    }();
    return text;
}

// An output sink that collects in memory and is emptied now and then, so a benchmark loop
// measures the writing and not the growth of one huge string.
struct MemoryOutput {
    CollectedOutput collected;
    RunContext context;
    MemoryOutput() { collectInto(context.output, collected); }
    void trim() {
        if (collected.text.size() > (1u << 20)) {
            collected.text.clear();
        }
    }
};

}  // namespace kaldrex::bench
