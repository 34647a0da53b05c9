// SPDX-License-Identifier: MIT
// Runs under the limits a user or a build system sets: the largest file a process may
// write, an output whose reader went away mid-run, and a second run at the same files.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

constexpr unsigned kFileSizeLimitKiB = 1024;

class Limits : public KaldrexTest {};

// An explicit-end group of `lines` numbered body lines: its output grows by about 16 bytes
// a line.
std::string bigGroup(unsigned lines) {
    std::string source = ";***DT+ big\n";
    for (unsigned line = 0; line < lines; ++line) {
        source += "body line " + std::to_string(line) + "\n";
    }
    return source + ";end\n";
}

// Past the file size limit a write fails like any other instead of killing the run: what
// fitted stays, the failure is reported, and the summary still comes.
TEST_F(Limits, AnOutputPastTheFileSizeLimitIsAFailedWrite) {
    dir.write("big.asm", bigGroup(100000));
    const Outcome whole = run({"big.asm"});
    ASSERT_EQ(whole.exitStatus, 0);
    ASSERT_GT(whole.out.size(), kFileSizeLimitKiB * 1024);

    const struct {
        std::vector<std::string> args;
        std::string stdoutPath;
        std::string written;  // the file that receives the output
        std::string failure;
    } cases[] = {
        {{"-v", "-oout.txt", "big.asm"},
         "",
         "out.txt",
         "Replacing output file out.txt \nOpening big.asm\nError writing output file out.txt\n"},
        {{"-v", "big.asm"},
         "stdout.txt",
         "stdout.txt",
         "Opening big.asm\nError writing standard output\n"},
    };
    for (const auto& limited : cases) {
        SCOPED_TRACE(::testing::PrintToString(limited.args));
        RunSetup setup;
        setup.fileSizeLimitKiB = kFileSizeLimitKiB;
        setup.stdoutPath = limited.stdoutPath;
        const Outcome run = this->run(limited.args, setup);
        EXPECT_EQ(run.exitStatus, 8);
        EXPECT_EQ(run.messages, crlf(limited.failure + summary(1, 0, 1)));
        ASSERT_EQ(run.changes.count(limited.written), 1u);
        EXPECT_EQ(run.changes.at(limited.written), whole.out.substr(0, kFileSizeLimitKiB * 1024));
    }
}

// Once the output has refused a write, nothing more of the run could reach it: the inputs
// still to come are not opened, and the summary counts what was done up to then.
TEST_F(Limits, AFailedWriteEndsTheRun) {
    dir.write("big.asm", bigGroup(20000));
    dir.write("next.asm", ";***DT next\n");
    RunSetup readerGone;
    readerGone.stdoutReaderGone = true;
    const Outcome run = this->run({"-v", "big.asm", "next.asm", "missing.asm"}, readerGone);
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages,
              crlf("Opening big.asm\nError writing standard output\n" + summary(1, 0, 1)));
}

}  // namespace
}  // namespace kaldrex::e2e
