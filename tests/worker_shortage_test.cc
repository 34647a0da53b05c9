// SPDX-License-Identifier: MIT
// A shortage that a worker meets is never reported: the worker hands its task back, and the
// run reports only what one thread, which would not have met it, reports. The interposer
// fails one open or allocation of a worker thread, at one place after another.
#include <cerrno>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

std::string padding(std::size_t bytes) {
    return ordinaryLines(bytes);
}

class WorkerShortage : public ::testing::Test {
   protected:
    RunResult run(unsigned threads, const std::vector<std::string>& args,
                  std::vector<std::string> environment = {}) {
        RunSetup setup;
        environment.push_back("KALDREX_JOBS=" + std::to_string(threads));
        environment.emplace_back("KALDREX_ENGINE_REPORT=1");
        setup.environment = environment;
        return runKaldrex(dir.path(), args, setup);
    }

    ScratchDir dir;
};

TEST_F(WorkerShortage, IsHandedBackAndNeverReported) {
    if (kWindowsBuild || kEmulated) {
        GTEST_SKIP() << "the interposer is preloaded into native Linux runs only";
    }
    // Inputs for the workers, one root whose big includes are spliced, a file cut in parts.
    std::vector<std::string> inputs = {"-v"};
    for (int i = 0; i < 12; ++i) {
        const std::string name = "in" + std::to_string(i) + ".asm";
        dir.write(name, ";***DT " + name + "\n\n$include small.asm\n" + padding(64 * 1024));
        inputs.push_back(name);
    }
    std::string root = ";***DT root\n\n";
    for (int i = 0; i < 8; ++i) {
        const std::string name = "big" + std::to_string(i) + ".asm";
        dir.write(name, padding(20 * 1024) + "$include small.asm\n;***DT " + name + "\n");
        root += "$include " + name + "\n";
    }
    dir.write("root.asm", root);
    dir.write("small.asm", ";***DT small\n;tp=@ s\n");
    std::string huge;
    while (huge.size() < (std::size_t{9} << 20)) {
        huge += ";***DT part\n;tp=@ p\n\n$include small.asm\n" + padding(64 * 1024);
    }
    dir.write("huge.asm", huge);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"many inputs", inputs}, {"one root", {"-v", "root.asm"}}, {"parts", {"-v", "huge.asm"}}};
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.name);
        const RunResult one = run(1, shape.args);
        const std::string oneErr = withoutEngineReport(one.err);
        ASSERT_EQ(oneErr.find("Unable to open"), std::string::npos);
        for (const char* kind : {"open", "alloc"}) {
            for (const int at : {1, 2, 5, 20}) {
                SCOPED_TRACE(std::string(kind) + " " + std::to_string(at));
                const std::string code = std::string(kind) == "open" ? "24" : "12";
                const RunResult many =
                    run(8, shape.args,
                        {"LD_PRELOAD=" + preloadPath(KALDREX_FAULT_INTERPOSER),
                         "KALDREX_FAULT_WORKERS=1", std::string("KALDREX_FAULT_KIND=") + kind,
                         "KALDREX_FAULT_AT=" + std::to_string(at), "KALDREX_FAULT_ERRNO=" + code,
                         "ASAN_OPTIONS=verify_asan_link_order=0"});
                const std::string sequential = engineFigures(many.err)["sequential"];
                EXPECT_EQ(withoutEngineReport(many.err), oneErr);
                EXPECT_EQ(many.exitStatus, one.exitStatus);
                EXPECT_TRUE(many.out == one.out);
                // A worker's first open always comes: it sent the run back to one thread.
                if (at == 1 && std::string(kind) == "open") {
                    EXPECT_EQ(sequential, "shortage");
                }
            }
        }
    }
}

// A big file cut into parts that includes a small file thousands of times, with exactly the
// descriptors one thread needs, or one more: the parts' workers run short where one thread
// never does, and every include is still read. With a second such file behind it, that
// file's parts hold it open while the main thread tries again on the first: it must let it
// go first, as it did not in two runs of three at eight threads.
TEST_F(WorkerShortage, PartsWithTheDescriptorsOfOneThread) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no limit on open files to lower";
    }
    if (kEmulated) {
        GTEST_SKIP() << "the emulator holds descriptors of its own within the limit";
    }
    std::string big;
    for (int group = 0; big.size() < (std::size_t{19} << 19); ++group) {
        big += ";***DT g" + std::to_string(group) + "\n;tp=@ x\n\n$include small.asm\n" +
               padding(3500);
    }
    dir.write("big.asm", big);
    dir.write("big2.asm", ";***DT second\n" + big);
    dir.write("small.asm", ";***DT small\n;tp=@ s\n");
    const std::vector<std::vector<std::string>> runs = {{"-v", "-oout.txt", "big.asm"},
                                                        {"-v", "-oout.txt", "big.asm", "big2.asm"}};
    // Standard streams, the output, the big file and the small one.
    for (const unsigned limit : {6U, 7U}) {
        for (const std::vector<std::string>& args : runs) {
            SCOPED_TRACE(std::to_string(limit) + " descriptors, " + args.back());
            RunSetup setup;
            setup.openFileLimit = limit;
            setup.environment = {"KALDREX_JOBS=1"};
            const RunResult one = runKaldrex(dir.path(), args, setup);
            ASSERT_EQ(one.exitStatus, 0);
            ASSERT_EQ(one.err.find("Unable"), std::string::npos) << one.err.substr(0, 400);
            const std::string oneOutput = dir.snapshot()["out.txt"];
            for (const char* const jobs :
                 {"KALDREX_JOBS=2", "KALDREX_JOBS=8", "KALDREX_JOBS=8", "KALDREX_JOBS=8",
                  "KALDREX_JOBS=64", "KALDREX_JOBS=64"}) {
                SCOPED_TRACE(jobs);
                setup.environment = {jobs};
                const RunResult many = runKaldrex(dir.path(), args, setup);
                // Compared whole but not printed: a failure would print megabytes.
                EXPECT_TRUE(many.err == one.err) << many.err.substr(0, 400);
                EXPECT_EQ(many.exitStatus, one.exitStatus);
                EXPECT_TRUE(dir.snapshot()["out.txt"] == oneOutput);
            }
        }
    }
}

}  // namespace
}  // namespace kaldrex::e2e
