// SPDX-License-Identifier: MIT
// The threaded engine's promises that a comparison of bytes alone cannot show: nothing behind
// a FIFO or device is read before it is drained, whichever thread meets it and however deep,
// and every way the engine can go (workers, splices, parts, the committer's own scans, the
// fall back to one thread) is taken where it should be, as KALDREX_ENGINE_REPORT tells.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

#ifdef KALDREX_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The most inputs that a run scans on one thread whatever KALDREX_JOBS says, when each is a
// small file with no $include.
constexpr std::size_t kAloneMostInputsHere = 32;

std::string padding(std::size_t bytes = 17 * 1024) {
    return ordinaryLines(bytes);
}

// How often each stream case runs at each thread count: a race shows in some runs only.
// KALDREX_TEST_REPEAT raises it for a loop on loaded cores.
int repeats() {
    const char* const setting = std::getenv("KALDREX_TEST_REPEAT");
    const int asked = setting != nullptr ? std::atoi(setting) : 0;
    // An emulated run takes a second to start: one round each there.
    return asked > 0 ? asked : kEmulated ? 1 : 3;
}

unsigned figure(const std::map<std::string, std::string>& figures, const std::string& name) {
    const auto found = figures.find(name);
    return found == figures.end() ? 0 : static_cast<unsigned>(std::stoul(found->second));
}

class EnginePaths : public ::testing::Test {
   protected:
    // Runs with `threads` while a writer holds the FIFO "pipe" open: once the run opens it, the
    // writer rewrites later.asm from OLD to NEW, then writes one group and closes. A run that read
    // later.asm before the stream was drained shows OLD.
    RunResult runBesideWriter(unsigned threads, const std::vector<std::string>& args) {
        dir.write("later.asm", ";***DT OLD\n");
        RunSetup setup;
        setup.environment = {"KALDREX_JOBS=" + std::to_string(threads), "KALDREX_ENGINE_REPORT=1"};
        std::atomic<bool> over = false;
        std::thread writer([&] {
            // Waiting already when the run opens it, as a shell's writer would be.
            const int fifo = ::open(dir.pathOf("pipe").c_str(), O_WRONLY);
            if (fifo < 0 || over) {
                if (fifo >= 0) {
                    ::close(fifo);
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            dir.write("later.asm", ";***DT NEW\n");
            const std::string text = ";***DT from the pipe\n";
            const bool written =
                ::write(fifo, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fifo);
            EXPECT_TRUE(written);
        });
        RunResult result = runKaldrex(dir.path(), args, setup);
        over = true;
        // A run that never opened the FIFO leaves the writer waiting: a reader lets it go.
        const int release = ::open(dir.pathOf("pipe").c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (release >= 0) {
            ::close(release);
        }
        return result;
    }

    RunResult runWithReport(unsigned threads, const std::vector<std::string>& args,
                            RunSetup setup = {}) {
        setup.environment.push_back("KALDREX_JOBS=" + std::to_string(threads));
        setup.environment.emplace_back("KALDREX_ENGINE_REPORT=1");
        return runKaldrex(dir.path(), args, setup);
    }

    ScratchDir dir;
};

TEST_F(EnginePaths, AFileBehindAStreamIsReadOnceTheStreamIsDrained) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no FIFOs";
    }
    dir.makeFifo("pipe");
    dir.write("outer.asm", "$include pipe\n");
    // One level down, in a file big enough to be a task of its own.
    dir.write("mid.asm", padding() + "$include pipe\n" + padding());
    dir.write("outer-mid.asm", ";***DT outer\n\n$include mid.asm\n;***DT after mid\n");
    // Behind the spliced file that holds the stream, inside the file that includes it: a small
    // file that a scan ahead would otherwise open where it stands.
    dir.write("around.asm", ";***DT around\n\n$include mid.asm\n$include later.asm\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"an included FIFO", {"outer.asm", "later.asm"}},
        {"a FIFO in a spliced include", {"outer-mid.asm", "later.asm"}},
        {"a file behind the splice", {"around.asm"}},
        {"a FIFO as an input", {"pipe", "later.asm"}},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.name);
        const RunResult one = runBesideWriter(1, run.args);
        ASSERT_EQ(one.exitStatus, 0) << one.err;
        ASSERT_NE(one.out.find("NEW"), std::string::npos) << one.out;
        for (const unsigned threads : {2U, 3U, 8U}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            for (int round = 0; round < repeats(); ++round) {
                const RunResult many = runBesideWriter(threads, run.args);
                EXPECT_EQ(many.exitStatus, 0);
                ASSERT_EQ(many.out, one.out) << engineFigures(many.err)["sequential"];
            }
        }
    }
}

// Once every input is in hand and no scan is left that could find more, the workers end, so
// that the main thread goes on in a process without them: here while it waits at the FIFO
// that is the last input, which its writer holds back for a while.
TEST_F(EnginePaths, WorkersEndOnceNoFileCanComeForThem) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no FIFOs";
    }
    dir.makeFifo("pipe");
    std::vector<std::string> args;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "in" + std::to_string(i) + ".asm";
        dir.write(name, ";***DT " + name + "\n" + padding());
        args.push_back(name);
    }
    args.emplace_back("pipe");
    const RunResult one = runBesideWriter(1, args);
    ASSERT_EQ(one.exitStatus, 0) << one.err;
    const RunResult many = runBesideWriter(8, args);
    EXPECT_EQ(many.exitStatus, 0);
    EXPECT_TRUE(many.out == one.out);
    const auto figures = engineFigures(many.err);
    EXPECT_GT(figure(figures, "workers"), 0U);
    EXPECT_EQ(figure(figures, "ended"), figure(figures, "workers"))
        << many.err.substr(many.err.rfind("KALDREX"));
}

// Each way the engine can go, in a run that should take it, with the same bytes as one
// thread: the report tells which way it went, so that switching a way off fails here.
TEST_F(EnginePaths, EachWayTheEngineGoesIsTakenWhereItShould) {
    // Many inputs: workers scan them ahead. A few small ones that include nothing run on one
    // thread, so these are more than those.
    std::vector<std::string> inputs;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "in" + std::to_string(i) + ".asm";
        dir.write(name, ";***DT " + name + "\n;tp=@ x\n" + padding(4096));
        inputs.push_back(name);
    }
    // One root that includes big files: they are spliced, each a task of its own.
    std::string root = ";***DT root\n\n";
    for (int i = 0; i < 12; ++i) {
        const std::string name = "big" + std::to_string(i) + ".asm";
        dir.write(name, ";***DT " + name + "\n" + padding() + "$include small.asm\n");
        root += "$include " + name + "\n";
    }
    dir.write("small.asm", ";***DT small\n;tp=@ s\n");
    dir.write("root.asm", root);
    // A file big enough to be cut into parts.
    std::string huge;
    while (huge.size() < (std::size_t{9} << 20)) {
        huge += ";***DT part\n;tp=@ p\n" + padding(4000);
    }
    dir.write("huge.asm", huge);
    // A chain deeper than what is spliced: the committer scans its deep end itself.
    for (int level = 0; level < 40; ++level) {
        dir.write("c" + std::to_string(level), padding() + ";***DT c" + std::to_string(level) +
                                                   "\n\n$include c" + std::to_string(level + 1) +
                                                   "\n");
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* figure;  // at least one of it
        unsigned threads;
    };
    // Small inputs: the committer scans some itself rather than wait for the one worker.
    std::vector<std::string> small;
    for (int i = 0; i < 40; ++i) {
        small.push_back("small.asm");
    }
    std::vector<Case> cases = {
        {"many inputs", inputs, "ahead", 8},           {"one root", {"root.asm"}, "splices", 8},
        {"a file in parts", {"huge.asm"}, "parts", 8}, {"a deep chain", {"c0"}, "at-turn", 8},
        {"small inputs", small, "at-turn", 2},
    };
    // The first is small, and the committer's at once, however many workers there are; on
    // Windows a look at a name tells no size, so a worker may take it there.
    if (!kWindowsBuild) {
        cases.push_back({"small inputs, eight threads", small, "at-turn", 8});
    }
    for (const Case& run : cases) {
        SCOPED_TRACE(run.name);
        const RunResult one = runWithReport(1, run.args);
        const RunResult many = runWithReport(run.threads, run.args);
        EXPECT_EQ(many.exitStatus, one.exitStatus);
        EXPECT_EQ(withoutEngineReport(many.err), withoutEngineReport(one.err));
        EXPECT_TRUE(many.out == one.out);
        const auto figures = engineFigures(many.err);
        EXPECT_GT(figure(figures, run.figure), 0U) << many.err.substr(many.err.rfind("KALDREX"));
        EXPECT_EQ(figures.at("sequential"), "none");
        EXPECT_EQ(engineFigures(one.err).at("threads"), "1");
    }
    // The deep chain: only the first levels are tasks of workers.
    EXPECT_LE(figure(engineFigures(runWithReport(8, {"c0"}).err), "splices"), 16U);
}

// Unless KALDREX_JOBS asks for a count, a few small inputs that include nothing run on one
// thread, which scans them sooner than threads start; one input more than that, one big one,
// or one $include anywhere, and the engine runs.
TEST_F(EnginePaths, AFewSmallInputsThatIncludeNothingRunOnOneThread) {
    std::vector<std::string> few;
    for (std::size_t i = 0; i < kAloneMostInputsHere; ++i) {
        const std::string name = "few" + std::to_string(i) + ".asm";
        dir.write(name, ";***DT " + name + "\n;tp=@ x\n" + padding(4096));
        few.push_back(name);
    }
    dir.write("big.asm", ";***DT big\n" + padding(16 * 1024));
    // After a lone CR, and with a tab after it, it is still an $include to look for.
    dir.write("includes.asm", ";***DT inc\n\r$include\tfew0.asm\n");
    std::vector<std::string> oneMore = few;
    oneMore.push_back("few0.asm");
    std::vector<std::string> withBig = few;
    withBig.back() = "big.asm";
    std::vector<std::string> withInclude = few;
    withInclude.back() = "includes.asm";
    std::vector<std::string> noIncludes = withInclude;
    noIncludes.insert(noIncludes.begin(), "-n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* jobs;  // KALDREX_JOBS; empty is unset
        bool alone;
    };
    const std::vector<Case> cases = {
        {"a few small inputs", few, "", true},
        {"one more", oneMore, "", false},
        {"one of them big", withBig, "", false},
        {"one of them with an $include", withInclude, "", false},
        {"an $include not followed, -n", noIncludes, "", true},
        {"a count asked for", few, "8", false},
    };
    const auto unasked = [&](const std::vector<std::string>& args, const char* jobs) {
        RunSetup setup;
        setup.environment = {std::string("KALDREX_JOBS=") + jobs, "KALDREX_ENGINE_REPORT=1"};
        return runKaldrex(dir.path(), args, setup);
    };
    // One big input runs on as many threads as the machine gives, none of them workers.
    const std::string usable = engineFigures(unasked({"big.asm"}, "").err).at("threads");
    if (usable == "1") {
        GTEST_SKIP() << "one processor: every run has one thread";
    }
    for (const Case& run : cases) {
        SCOPED_TRACE(run.name);
        const RunResult one = runWithReport(1, run.args);
        const RunResult many = unasked(run.args, run.jobs);
        EXPECT_EQ(many.exitStatus, one.exitStatus);
        EXPECT_TRUE(many.out == one.out);
        EXPECT_EQ(withoutEngineReport(many.err), withoutEngineReport(one.err));
        const auto figures = engineFigures(many.err);
        const std::string report = many.err.substr(many.err.rfind("KALDREX"));
        if (run.alone) {
            EXPECT_EQ(figures.at("threads"), "1") << report;
            EXPECT_EQ(figure(figures, "workers"), 0U) << report;
        } else {
            EXPECT_NE(figures.at("threads"), "1") << report;
            EXPECT_GT(figure(figures, "workers"), 0U) << report;
        }
    }
}

// A file big enough to be cut whose one long line gives a single part gains nothing from a
// worker: the committer scans it itself, and a run of it alone starts none.
TEST_F(EnginePaths, ABigFileThatCannotBeCutIsTheCommittersOwn) {
    dir.write("line.asm", ";***DT long\n;tp=@ v\n\t" + std::string(std::size_t{9} << 20, 'a') +
                              "\n;***DT after\n");
    dir.write("next.asm", ";***DT next\n" + padding());
    const std::vector<std::vector<std::string>> runs = {{"line.asm"}, {"line.asm", "next.asm"}};
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(std::to_string(args.size()) + " inputs");
        const RunResult one = runWithReport(1, args);
        const RunResult many = runWithReport(8, args);
        ASSERT_EQ(one.exitStatus, 0) << one.err;
        EXPECT_EQ(many.exitStatus, 0);
        EXPECT_TRUE(many.out == one.out);
        EXPECT_EQ(withoutEngineReport(many.err), withoutEngineReport(one.err));
        if (kWindowsBuild) {
            continue;  // a look at a name tells no size there: a worker opens it, then scans it
                       // whole
        }
        const auto figures = engineFigures(many.err);
        EXPECT_GE(figure(figures, "at-turn"), 1U) << many.err;
        EXPECT_EQ(figure(figures, "cut"), 0U);
        if (args.size() == 1) {
            EXPECT_EQ(figure(figures, "workers"), 0U) << many.err;
        }
    }
}

// Chains of small files, each an input: a worker scans its chain only so deep ahead of its
// turn and leaves the rest to the committer, one task for each chain it took, so that the
// chains held beside the one that a run with one thread holds stay short. Under a limit on
// the address space the run is one thread's.
TEST_F(EnginePaths, AWorkerGoesOnlySoDeepAheadInAChainOfSmallFiles) {
    std::vector<std::string> inputs;
    for (int chain = 0; chain < 6; ++chain) {
        const std::string prefix = "s" + std::to_string(chain) + "_";
        for (int level = 0; level < 40; ++level) {
            // The last level includes nothing: a missing file is left to its turn anyway.
            const std::string next = level + 1 < 40 ? prefix + std::to_string(level + 1) : "";
            dir.write(prefix + std::to_string(level),
                      (next.empty() ? "" : "$include " + next + "\n") + ";***DT " + prefix +
                          std::to_string(level) + "\n;tp=@ x\n" + padding(600));
        }
        inputs.push_back(prefix + "0");
    }
    const RunResult one = runWithReport(1, inputs);
    const RunResult many = runWithReport(8, inputs);
    EXPECT_EQ(many.exitStatus, one.exitStatus);
    EXPECT_EQ(withoutEngineReport(many.err), withoutEngineReport(one.err));
    EXPECT_TRUE(many.out == one.out);
    const auto figures = engineFigures(many.err);
    EXPECT_GT(figure(figures, "ahead"), 0U) << many.err;
    EXPECT_EQ(figure(figures, "splices"), figure(figures, "ahead")) << many.err;

    // A sanitizer's or an emulator's runtime maps far more address space than any limit
    // allows, and Windows has no such limit for a run to be given.
    if (kSanitized || kEmulated || kWindowsBuild) {
        return;
    }
    RunSetup limited;
    limited.memoryLimitKiB = 4U << 20;
    const RunResult held = runWithReport(8, inputs, limited);
    EXPECT_EQ(held.exitStatus, one.exitStatus);
    EXPECT_EQ(withoutEngineReport(held.err), withoutEngineReport(one.err));
    EXPECT_TRUE(held.out == one.out);
    EXPECT_EQ(figure(engineFigures(held.err), "workers"), 0U) << held.err;
}

// What is read ahead behind an included stream is dropped and read again at its turn: the
// report names why the run went on with one thread.
TEST_F(EnginePaths, TheRunGoesSequentialAfterAnIncludedStream) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no FIFOs";
    }
    dir.makeFifo("pipe");
    std::vector<std::string> args = {"outer.asm"};
    dir.write("outer.asm", "$include pipe\n");
    for (int i = 0; i < 16; ++i) {
        const std::string name = "in" + std::to_string(i) + ".asm";
        dir.write(name, ";***DT " + name + "\n" + padding(4096));
        args.push_back(name);
    }
    const RunResult streamed = runBesideWriter(8, args);
    EXPECT_EQ(engineFigures(streamed.err)["sequential"], "stream");
}

}  // namespace
}  // namespace kaldrex::e2e
