// SPDX-License-Identifier: MIT
// Where the output goes and what happens when it cannot: appending and the final Ctrl-Z,
// an output that is also an input, outputs that refuse writes, standard output, and inputs
// that are no regular files.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

const std::string kSource = ";***DT a\n;tp=@ x\n";
const std::string kStored = crlf("\n;***DT a\ntp=@a.asm,2 x\n");

RunSetup stdoutTo(const std::string& path) {
    RunSetup setup;
    setup.stdoutPath = path;
    return setup;
}

class Output : public KaldrexTest {
   protected:
    void SetUp() override { dir.write("a.asm", kSource); }
};

struct AppendCase {
    const char* name;
    bool exists;
    std::string before;
    std::string after;
};

TEST_F(Output, AppendingCutsOneFinalCtrlZAndKeepsEverythingElse) {
    const AppendCase cases[] = {
        {"a final Ctrl-Z", true, "old\r\n\x1a", "old\r\n" + kStored},
        {"Ctrl-Z elsewhere", true, "old\x1a\r\n", "old\x1a\r\n" + kStored},
        {"two Ctrl-Z at the end", true, "old\x1a\x1a", "old\x1a" + kStored},
        {"nothing but a Ctrl-Z", true, "\x1a", kStored},
        {"an empty file", true, "", kStored},
        {"no file yet", false, "", kStored},
    };
    for (const AppendCase& append : cases) {
        SCOPED_TRACE(append.name);
        std::filesystem::remove(dir.pathOf("out.txt"));
        if (append.exists) {
            dir.write("out.txt", append.before);
        }
        const Outcome run = this->run({"-v", "-a", "-oout.txt", "a.asm"});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.messages,
                  crlf("Appending to output file out.txt \nOpening a.asm\n" + summary(1, 0, 1)));
        EXPECT_EQ(run.changes, (FileTree{{"out.txt", append.after}}));
    }
}

TEST_F(Output, ReplacingDropsTheOldContentCtrlZIncluded) {
    dir.write("out.txt", "old\r\nlonger than what replaces it, by far\r\n\x1a");
    const Outcome run = this->run({"-oout.txt", "a.asm"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, "");
    EXPECT_EQ(run.changes, (FileTree{{"out.txt", kStored}}));
}

TEST_F(Output, AnOutputFileIsNeverReadBackIntoItself) {
    const std::string kOld = crlf("\n;***DT old\n;tp=@ y\n");
    const std::string kIncStored = crlf("\n;***DT a\ntp=@inc.asm,3 x\n");
    const struct {
        std::vector<std::string> args;
        std::string messages;
        std::string after;
    } cases[] = {
        {{"-v", "-a", "-oout.txt", "a.asm", "out.txt,"},
         "Appending to output file out.txt \nOpening a.asm\nOpening out.txt\n"
         "Unable to open file out.txt\n" +
             summary(1, 0, 1),
         kOld + kStored},
        {{"-a", "-oout.txt", "inc.asm"}, "Unable to open file out.txt\n", kOld + kIncStored},
        // Replacing checks only the command line's inputs before the open; an include of the
        // output is refused like any other open of it.
        {{"-oout.txt", "inc.asm"}, "Unable to open file out.txt\n", kIncStored},
    };
    dir.write("inc.asm", "$include out.txt\n" + kSource);
    for (const auto& shared : cases) {
        SCOPED_TRACE(::testing::PrintToString(shared.args));
        dir.write("out.txt", kOld);
        const Outcome run = this->run(shared.args);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.messages, crlf(shared.messages));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.changes, (FileTree{{"out.txt", shared.after}}));
    }
}

TEST_F(Output, AFailedWriteIsReportedAfterTheCloseAndBeforeTheSummary) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no /dev/full";
    }
    const struct {
        std::vector<std::string> args;
        RunSetup setup;
        std::string messages;
        int exitStatus;
    } cases[] = {
        {{"-v", "-o/dev/full", "a.asm"},
         {},
         "Replacing output file /dev/full \nOpening a.asm\nError writing output file /dev/full\n" +
             summary(1, 0, 1),
         8},
        {{"-a", "-o/dev/full", "a.asm"}, {}, "Error writing output file /dev/full\n", 8},
        {{"-v", "a.asm"},
         stdoutTo("/dev/full"),
         "Opening a.asm\nError writing standard output\n" + summary(1, 0, 1),
         8},
        // Nothing to write, so nothing failed.
        {{"-o/dev/full", "empty.asm"}, {}, "", 0},
        // The device as input and output at once: replacing it destroys nothing, so either
        // way the output holds it and the input is refused.
        {{"-v", "-o/dev/full", "a.asm", "/dev/full"},
         {},
         "Replacing output file /dev/full \nOpening a.asm\nOpening /dev/full\n"
         "Unable to open file /dev/full\nError writing output file /dev/full\n" +
             summary(1, 0, 1),
         8},
        {{"-a", "-o/dev/full", "a.asm", "/dev/full"},
         {},
         "Unable to open file /dev/full\nError writing output file /dev/full\n",
         8},
    };
    dir.write("empty.asm", "no group here\n");
    for (const auto& failing : cases) {
        SCOPED_TRACE(::testing::PrintToString(failing.args));
        const Outcome run = this->run(failing.args, failing.setup);
        EXPECT_EQ(run.exitStatus, failing.exitStatus);
        EXPECT_EQ(run.messages, crlf(failing.messages));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.changes, FileTree{});
    }
}

TEST_F(Output, StandardOutputWhoseReaderIsGoneIsAFailedWrite) {
    RunSetup setup;
    setup.stdoutReaderGone = true;
    const Outcome run = this->run({"-v", "a.asm"}, setup);
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages,
              crlf("Opening a.asm\nError writing standard output\n" + summary(1, 0, 1)));
}

TEST_F(Output, StandardOutputIsClosedBeforeTheSummary) {
    RunSetup merged;
    merged.stderrToStdout = true;
    const Outcome run = this->run({"-v", "a.asm", "nothere"}, merged);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, crlf("Opening a.asm\nOpening nothere\nUnable to open file nothere\n") +
                                kStored + crlf(summary(1, 0, 1)));
}

TEST_F(Output, StandardOutputRedirectedToAFile) {
    RunSetup toFile;
    toFile.stdoutPath = "stdout.txt";
    const Outcome run = this->run({"-a", "a.asm"}, toFile);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, "");
    EXPECT_EQ(run.changes, (FileTree{{"stdout.txt", kStored}}));
}

// Standard output is the output too: reading it back would never end on a pipe and would
// feed a file with itself.
TEST_F(Output, StandardOutputIsNeverReadBackAsAnInput) {
    if (kWindowsBuild) {
        // And wine gives a standard handle made from a Unix file no volume serial number, so
        // it cannot be told from other files there.
        GTEST_SKIP() << "Windows has no /dev/stdout or /dev/null";
    }
    const Outcome run = this->run({"a.asm", "/dev/stdout"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, crlf("Unable to open file /dev/stdout\n"));
    EXPECT_EQ(run.out, kStored);

    RunSetup toFile;
    toFile.stdoutPath = "stdout.txt";
    dir.write("stdout.txt", ";***DT old\n");
    const Outcome again = this->run({"a.asm", "stdout.txt"}, toFile);
    EXPECT_EQ(again.messages, crlf("Unable to open file stdout.txt\n"));
    EXPECT_EQ(again.changes, (FileTree{{"stdout.txt", kStored}}));

    // A device cannot be fed with itself: the same /dev/null as output and input reads as usual.
    const Outcome device = this->run({"-v", "a.asm", "/dev/null"}, stdoutTo("/dev/null"));
    EXPECT_EQ(device.messages, crlf("Opening a.asm\nOpening /dev/null\n" + summary(2, 0, 1)));
}

// A closed standard stream must not lend its number to a file the run opens: messages
// would land in the output file, or output in an input.
TEST_F(Output, ClosedStandardStreamsTakeNothingOfTheOutput) {
    RunSetup noStderr;
    noStderr.closedStreams = {2};
    const RunResult quiet = runKaldrex(dir.path(), {"-v", "-oout.txt", "a.asm"}, noStderr);
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(dir.snapshot().at("out.txt"), kStored);

    RunSetup noStdout;
    noStdout.closedStreams = {1};
    const Outcome lost = this->run({"-v", "a.asm"}, noStdout);
    EXPECT_EQ(lost.exitStatus, 8);
    EXPECT_EQ(lost.messages,
              crlf("Opening a.asm\nError writing standard output\n" + summary(1, 0, 1)));
    dir.write("empty.asm", "");
    EXPECT_EQ(this->run({"empty.asm"}, noStdout).exitStatus, 0);
}

TEST_F(Output, DevicesAndStandardInputAreReadLikeFiles) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no /dev files";
    }
    dir.write("in.txt", ";***DT in\n;tp=@ s\n");
    RunSetup fromFile;
    fromFile.stdinPath = "in.txt";
    const Outcome run = this->run({"-v", "a.asm", "/dev/null", "/dev/stdin"}, fromFile);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages,
              crlf("Opening a.asm\nOpening /dev/null\nOpening /dev/stdin\n" + summary(3, 0, 2)));
    EXPECT_EQ(run.out, kStored + crlf("\n;***DT in\ntp=@/dev/stdin,2 s\n"));
}

// Written through a FIFO the text arrives in reads of whatever size the pipe gives; the
// result must not depend on that.
TEST_F(Output, AFifoIsReadLikeAFileAsInputAndAsInclude) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no FIFOs";
    }
    std::string source = ";***DT+ fifo\r\n";
    std::string expected = "\r\n;***DT+ fifo\r\n";
    for (int line = 2; line < 20000; ++line) {
        const std::string body = "tp=@ " + std::to_string(line) + "\r\n";
        source += body;
        expected += "tp=@pipe.asm," + std::to_string(line) + body.substr(4);
    }
    dir.makeFifo("pipe.asm");
    dir.write("inc.asm", "$include pipe.asm\n");
    for (const char* path : {"pipe.asm", "inc.asm"}) {
        SCOPED_TRACE(path);
        const pid_t writer = startFifoWriter(dir.pathOf("pipe.asm"), source);
        const Outcome run = this->run({"-v", "a.asm", path});
        const bool wroteAll = finishFifoWriter(writer);
        EXPECT_TRUE(wroteAll);
        EXPECT_EQ(run.exitStatus, 0);
        const bool included = std::string(path) == "inc.asm";
        EXPECT_EQ(run.messages, crlf("Opening a.asm\nOpening " + std::string(path) + "\n" +
                                     (included ? "Opening pipe.asm\n" : "") +
                                     summary(included ? 3 : 2, included ? 1 : 0, 2)));
        EXPECT_EQ(run.out, kStored + expected);
        EXPECT_EQ(run.changes, FileTree{});
    }
}

// A FIFO's open for writing waits for a reader, which a run that would read it itself could
// never give: refused before anything is opened, appending too.
TEST_F(Output, AFifoThatIsAlsoAnInputIsRefusedRatherThanWaitedFor) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no FIFOs";
    }
    dir.makeFifo("pipe.txt");
    for (const char* mode : {"-v", "-a"}) {
        SCOPED_TRACE(mode);
        const Outcome run = this->run({mode, "-opipe.txt", "a.asm", "pipe.txt"});
        EXPECT_EQ(run.exitStatus, 8);
        EXPECT_EQ(run.messages, crlf("Output file pipe.txt is also an input file.\n"));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.changes, FileTree{});
    }
}

TEST_F(Output, AReadThatFailsEndsTheFileWithAMessage) {
    if (::access("/proc/self/mem", R_OK) != 0) {
        GTEST_SKIP() << "no /proc/self/mem to fail a read on";
    }
    dir.write("inc.asm", "$include /proc/self/mem\n" + kSource);
    const Outcome run = this->run({"-v", "inc.asm", "a.asm"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages,
              crlf("Opening inc.asm\nOpening /proc/self/mem\nError reading file /proc/self/mem\n"
                   "Opening a.asm\n" +
                   summary(3, 1, 2)));
    EXPECT_EQ(run.out, crlf("\n;***DT a\ntp=@inc.asm,3 x\n") + kStored);
}

}  // namespace
}  // namespace kaldrex::e2e
