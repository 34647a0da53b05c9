// SPDX-License-Identifier: MIT
// Big files, which several threads scan in parts, give the bytes one thread gives: random
// markup packed around every place where a part may be cut (headers, end markers, $include
// lines, pieces of 255 characters, NULs, CR LF pairs), groups left open across several parts,
// a final Ctrl-Z; output, standard error (also as one stream), output file, dependency file
// and exit status compared at 1, 2, 3 and 8 threads.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "extract/file_chunks.h"
#include "parallel/scan_policy.h"
#include "thread_count_comparison.h"

namespace kaldrex::e2e {
namespace {

// Bytes of random markup on either side of each place where a part is aimed to end.
constexpr std::size_t kAroundCut = 3000;

std::string randomMarkupLine(std::mt19937& random) {
    static const std::string kLines[] = {";***DT group tp=@\n",
                                         ";***DT+ explicit\n",
                                         "/***DT star\n",
                                         "/***DT+ star explicit\n",
                                         ";end\n",
                                         "/*end*/\n",
                                         ";tp=@ value\n",
                                         " * tp = @, here\n",
                                         "; plain body\n",
                                         "mov ax, bx\n",
                                         " */\n",
                                         "\n",
                                         ";TP=@@,x\n",
                                         "x*y tp=@\n",
                                         "*\n",
                                         "$include small.asm\n",
                                         "$include gone.asm\n",
                                         "$include big.asm\n",
                                         "$include other.asm, x\n"};
    const std::size_t pick = random() % (std::size(kLines) + 5);
    if (pick < std::size(kLines)) {
        return kLines[pick];
    }
    switch (pick - std::size(kLines)) {
        case 0:
            return std::string(";a\0b tp=@ nul\n", 14);
        case 1:
            return std::string("\0* nul first\n", 13);
        case 2:
            return std::string(";***DT\0+ nul header\n", 20);
        default: {
            // Lines about the piece limit, some with markup where the limit cuts them.
            static const std::size_t kLengths[] = {254, 255, 256, 300, 510, 511};
            std::string line = random() % 2 == 0 ? ";" : "/***DT+";
            line.resize(kLengths[random() % std::size(kLengths)], 'l');
            if (random() % 3 == 0 && line.size() > 262) {
                line.replace(255, 6, ";***DT");
            }
            return line + " tp=@\n";
        }
    }
}

// Ordinary source between the cuts: code and short groups, cheap to repeat.
std::string fillerBlock() {
    std::string block;
    for (int i = 0; i < 40; ++i) {
        block += "        mov     ax, " + std::to_string(i) + "\n";
        block += i % 8 == 0 ? ";***DT filler\n; tp=@ filler line\n;second\n" : "; comment\n";
    }
    return block;
}

// A file of `parts` aimed parts: random markup around each aimed cut, filler between, and
// (when `openAcross`) an explicit group opened before the first cut and ended after the
// third, so that several parts begin inside it, and another that a later part leaves open
// to the end of the file, which a warning names by its header's line.
std::string bigFile(std::mt19937& random, std::size_t parts, bool crlf, bool openAcross) {
    const std::string filler = fillerBlock();
    std::string text;
    for (std::size_t cut = 1; cut <= parts; ++cut) {
        const std::size_t aim = cut * kChunkBytes;
        while (text.size() + kAroundCut < aim) {
            text += filler;
        }
        if (openAcross && cut == 1) {
            text += ";***DT+ open across parts\n";
        }
        if (openAcross && cut == 3) {
            text += ";end\n";
        }
        while (text.size() < aim + kAroundCut) {
            std::string line = randomMarkupLine(random);
            if (crlf && line.back() == '\n') {
                line.insert(line.size() - 1, 1, '\r');  // a char: g++ 12 -Wrestrict
            }
            text += line;
        }
    }
    if (openAcross) {
        text += "mov\n;***DT+ open to the end\n";
        const std::size_t end = text.size() + kChunkBytes + kAroundCut;
        while (text.size() < end) {
            text += filler;
        }
    }
    switch (random() % 3) {
        case 0:
            return text + "\x1A";
        case 1:
            return text + ";***DT last\n;tp=@ without a line feed";
        default:
            return text;
    }
}

struct PartsRun {
    std::vector<std::string> args;
    bool oneStream = false;
    bool warnings = false;  // KALDREX_WARNINGS=1: lines that name the lines of groups
    bool outputFile = false;
    bool dependencyFile = false;
};

class FileParts : public ::testing::Test {
   protected:
    RunResult runWith(unsigned threads, const PartsRun& run) {
        RunSetup setup;
        setup.stderrToStdout = run.oneStream;
        setup.environment = {"KALDREX_JOBS=" + std::to_string(threads)};
        if (run.warnings) {
            setup.environment.emplace_back("KALDREX_WARNINGS=1");
        }
        if (run.dependencyFile) {
            setup.environment.emplace_back("KALDREX_DEPFILE=deps.d parts");
        }
        RunResult result = runKaldrex(dir.path(), run.args, setup);
        if (run.outputFile) {
            result.out += "<file>" + dir.snapshot()["out.txt"];
        }
        if (run.dependencyFile) {
            result.out += "<dependencies>" + dir.snapshot()["deps.d"];
        }
        return result;
    }

    void expectSameAtEveryThreadCount(const PartsRun& run) {
        expectSameAsOneThread([&](unsigned threads) { return runWith(threads, run); });
    }

    ScratchDir dir;
};

TEST_F(FileParts, BigFilesGiveTheSameBytesAtEveryThreadCount) {
    dir.write("small.asm", ";***DT small\n;tp=@ s\n$include big.asm\n");
    dir.write("other.asm", "/***DT other\n * tp=@, o\n");
    const unsigned seeds = kWindowsBuild ? 2 : 5;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
        const std::size_t parts = kChunkedFileSize / kChunkBytes + 1 + seed % 3;
        dir.write("big.asm", bigFile(random, parts, seed % 3 == 0, seed % 2 == 1));
        PartsRun run;
        run.oneStream = seed % 2 == 0;
        run.dependencyFile = seed % 3 == 1;
        run.warnings = seed % 2 == 1;  // with the group left open to the end
        run.args.emplace_back("-v");
        if (seed % 4 == 3) {
            run.args.emplace_back("-p");
        }
        if (seed == 4) {
            run.args.emplace_back("-n");
        }
        if (seed % 2 == 1) {
            run.outputFile = true;
            run.args.emplace_back("-oout.txt");
        }
        run.args.emplace_back("big.asm");
        expectSameAtEveryThreadCount(run);
    }
}

// A big file reached by $include, twice over and beside other inputs, and one that is the
// last input, with a small file between.
TEST_F(FileParts, BigIncludedFilesGiveTheSameBytesAtEveryThreadCount) {
    std::mt19937 random(99);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    dir.write("big.asm", bigFile(random, kChunkedFileSize / kChunkBytes + 1, false, true));
    dir.write("small.asm", ";***DT small\n;tp=@ s\n");
    dir.write("other.asm", "/***DT other\n * tp=@, o\n");
    dir.write("top.asm",
              ";***DT top\n;t\nx\n$include big.asm\n;***DT after\n;tp=@ a\n"
              "$include small.asm\nmov\n$include big.asm,\n");
    PartsRun run;
    run.args = {"-v", "top.asm", "small.asm", "big.asm"};
    run.oneStream = true;
    run.dependencyFile = true;
    expectSameAtEveryThreadCount(run);
}

// A FIFO named by an $include in the middle of a big file: it is read at its turn, with
// nothing behind it read before, so the part that names it waits for the parts before.
TEST_F(FileParts, AFifoIncludedFromAPartIsReadAtItsTurn) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no FIFOs";
    }
    dir.makeFifo("pipe");
    std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::string text = bigFile(random, kChunkedFileSize / kChunkBytes + 1, false, false);
    // Whatever group is open there ends first.
    text.insert(text.find('\n', text.size() / 2) + 1, ";end\n/*end*/\nmov\n$include pipe\n");
    dir.write("big.asm", text);
    dir.write("small.asm", ";***DT small\n;tp=@ s\n");
    dir.write("other.asm", "/***DT other\n * tp=@, o\n");
    PartsRun run;
    run.args = {"-v", "big.asm"};
    run.oneStream = true;
    const auto withFifo = [&](unsigned threads) {
        const pid_t writer = startFifoWriter(dir.pathOf("pipe"), ";***DT fifo\n;tp=@ f\n");
        RunResult result = runWith(threads, run);
        EXPECT_TRUE(finishFifoWriter(writer));
        return result;
    };
    const RunResult one = withFifo(1);
    EXPECT_NE(one.out.find("fifo"), std::string::npos);
    for (const unsigned threads : kComparedThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const RunResult many = withFifo(threads);
        ASSERT_FALSE(many.timedOut);
        EXPECT_EQ(many.exitStatus, one.exitStatus);
        EXPECT_TRUE(many.out == one.out) << "outputs differ";
    }
}

}  // namespace
}  // namespace kaldrex::e2e
