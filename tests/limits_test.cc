// SPDX-License-Identifier: MIT
// Runs under the limits a user or a build system sets: the largest file a process may
// write, the memory it may map, an output whose reader went away mid-run, and a second run
// at the same files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

constexpr unsigned kFileSizeLimitKiB = 1024;
#ifdef KALDREX_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct OverlapCase {
    const char* name;
    std::vector<std::string> first;  // blocks on the FIFO slow.asm until the second has run
    std::vector<std::string> second;
    int secondStatus;
    std::string secondMessages;
    std::string secondOut;
    std::string firstOut;
    FileTree afterBoth;  // what the two runs changed together
};

class Limits : public KaldrexTest {
   protected:
    // Runs `overlap.first` until it waits on the FIFO slow.asm, holding its files, runs
    // `overlap.second` meanwhile, then lets the first one end.
    void checkOverlap(const OverlapCase& overlap, const RunSetup& secondSetup = {}) {
        SCOPED_TRACE(overlap.name);
        const std::string slowText = ";***DT slow\n;tp=@ s\n";
        const std::string old = crlf("old\n");
        writeFiles({{"a.asm", ";***DT a\ncode\n$include slow.asm\n"},
                    {"b.asm", ";***DT b\n"},
                    {"log.txt", old}});
        const FileTree original = dir.snapshot();
        RunResult first;
        std::thread firstRun([&] { first = runKaldrex(dir.path(), overlap.first); });
        const int fifo = openOnceRead(dir.pathOf("slow.asm"));
        const Outcome second = run(overlap.second, secondSetup);
        const bool fed = fifo >= 0 && ::write(fifo, slowText.data(), slowText.size()) ==
                                          static_cast<ssize_t>(slowText.size());
        if (fifo >= 0) {
            ::close(fifo);
        }
        firstRun.join();
        ASSERT_TRUE(fed) << "the first run never opened the FIFO";

        EXPECT_EQ(second.exitStatus, overlap.secondStatus);
        EXPECT_EQ(second.messages, crlf(overlap.secondMessages));
        EXPECT_EQ(second.out, overlap.secondOut);
        EXPECT_EQ(first.exitStatus, 0) << first.err;
        EXPECT_EQ(first.out, overlap.firstOut);
        EXPECT_EQ(changesBetween(original, dir.snapshot()), overlap.afterBoth);
    }
};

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

// Every file of an include chain keeps a buffer of up to 64 KiB while the files it includes
// are scanned, so under a memory limit a deep chain runs out. The file whose buffer does not
// fit is one that cannot be opened; the run goes on with the files above it.
void writePaddedChain(ScratchDir& dir, unsigned depth) {
    const std::string filler(70, 'x');
    std::string padding;
    for (int line = 0; line < 300; ++line) {
        padding += filler + "\n";
    }
    for (unsigned level = 0; level < depth; ++level) {
        const std::string next = level + 1 < depth ? "$include f" + std::to_string(level + 1) : "";
        dir.write("f" + std::to_string(level),
                  next + "\n;***DT " + std::to_string(level) + "\n" + padding);
    }
}

TEST_F(Limits, AnIncludeChainPastTheMemoryLimit) {
    constexpr unsigned kDepth = 2000;
    writePaddedChain(dir, kDepth);
    RunSetup limited;
    if (kSanitized || kEmulated) {
        // The sanitizers' runtime, or the emulator, maps far more address space than the
        // limit allows, so the interposer fails the allocations past the limit instead.
        limited.environment = {"LD_PRELOAD=" + preloadPath(KALDREX_FAULT_INTERPOSER),
                               "KALDREX_FAULT_MEMORY=20000000",
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
    } else {
        limited.memoryLimitKiB = 30000;
    }
    limited.openFileLimit = kDepth + 32;
    if (openFileLimitCeiling() < limited.openFileLimit) {
        GTEST_SKIP() << "the hard limit allows too few open files";
    }
    const Outcome run = this->run({"-v", "-oout.txt", "f0"}, limited);
    EXPECT_EQ(run.exitStatus, 0);

    unsigned failed = 0;
    ASSERT_NO_FATAL_FAILURE(findUnopenedLevel(run.messages, kDepth, failed));
    std::string messages = "Replacing output file out.txt \n";
    std::string out;
    for (unsigned level = 0; level <= failed; ++level) {
        messages += "Opening f" + std::to_string(level) + "\n";
    }
    for (unsigned level = failed; level-- > 0;) {
        out += "\n;***DT " + std::to_string(level) + "\n";
    }
    messages +=
        "Unable to open file f" + std::to_string(failed) + "\n" + summary(failed, failed, failed);
    EXPECT_EQ(run.messages, crlf(messages));
    EXPECT_EQ(run.changes, (FileTree{{"out.txt", crlf(out)}}));
}

// The side files take memory of their own: the output read back, mapped, and the pieces of
// the page and document made in memory (here one group as big as the output). An output
// larger than the memory the run may take is written whole, and the page and document that
// cannot be made are refused, the old ones left as they were.
TEST_F(Limits, SideFilesPastTheMemoryLimitLeaveTheOldOnes) {
    // Past what the limit below lets the run map or a piece grow to, doubling as it grows.
    const std::size_t outputSize = std::size_t{kSanitized || kEmulated ? 24 : 48} << 20;
    std::string groups;
    while (groups.size() < outputSize) {
        groups += ";***DT group\n; tp=@ body line of some length to fill the output up\n";
    }
    dir.write("big.asm", groups);
    dir.write("page.html", "old page");
    dir.write("data.json", "old document");
    RunSetup limited;
    limited.environment = {"KALDREX_JOBS=1", "KALDREX_HTML=page.html", "KALDREX_JSON=data.json"};
    if (kSanitized || kEmulated) {
        limited.environment.insert(
            limited.environment.end(),
            {"LD_PRELOAD=" + preloadPath(KALDREX_FAULT_INTERPOSER), "KALDREX_FAULT_MEMORY=20000000",
             "ASAN_OPTIONS=verify_asan_link_order=0"});
    } else {
        limited.memoryLimitKiB = 40000;
    }
    const Outcome run = this->run({"-oout.txt", "big.asm"}, limited);
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages,
              crlf("Error writing HTML file page.html\nError writing JSON file data.json\n"));
    ASSERT_EQ(run.changes.count("out.txt"), 1u);
    EXPECT_TRUE(run.changes.at("out.txt").size() > groups.size());
    EXPECT_EQ(run.changes.size(), 1u);
    EXPECT_EQ(readWhole(dir.pathOf("page.html")), "old page");
    EXPECT_EQ(readWhole(dir.pathOf("data.json")), "old document");
}

// On a file system that maps no files, the side files are made from the output file read
// back instead, the same bytes.
TEST_F(Limits, SideFilesOfAnOutputFileThatCannotBeMappedAreTheSame) {
    std::string groups;
    for (int group = 0; group < 2000; ++group) {
        groups += ";***DT group " + std::to_string(group) + "\n; tp=@ body line\n";
    }
    dir.write("in.asm", groups);
    RunSetup plain;
    plain.environment = {"KALDREX_HTML=plain.html", "KALDREX_JSON=plain.json"};
    const Outcome mapped = run({"-oout.txt", "in.asm"}, plain);
    ASSERT_EQ(mapped.exitStatus, 0);
    RunSetup unmappable;
    unmappable.environment = {"KALDREX_HTML=read.html",
                              "KALDREX_JSON=read.json",
                              "LD_PRELOAD=" + preloadPath(KALDREX_FAULT_INTERPOSER),
                              "KALDREX_FAULT_KIND=map",
                              "KALDREX_FAULT_AT=1",
                              "KALDREX_FAULT_ERRNO=" + std::to_string(ENODEV),
                              "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    const Outcome read = run({"-oout.txt", "in.asm"}, unmappable);
    EXPECT_EQ(read.exitStatus, 0);
    EXPECT_EQ(read.messages, mapped.messages);
    EXPECT_EQ(readWhole(dir.pathOf("read.json")), readWhole(dir.pathOf("plain.json")));
    const std::string page = readWhole(dir.pathOf("read.html"));
    EXPECT_GT(page.size(), groups.size());
    EXPECT_EQ(page, readWhole(dir.pathOf("plain.html")));
}

// Worker threads take stack and allocator space from the same address space as the scans:
// under a memory limit, a run with threads still reads exactly the files that a run with one
// thread reads.
TEST_F(Limits, AMemoryLimitFailsTheSameFileAtEveryThreadCount) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers' runtime cannot start under an address-space limit";
    }
    if (kEmulated) {
        // The thread stacks are what this case is about, and the interposer counts no stack.
        GTEST_SKIP() << "the emulator cannot start its own threads under an address-space limit";
    }
    constexpr unsigned kDepth = 300;
    writePaddedChain(dir, kDepth);
    dir.write("last.asm", ";***DT last\n");
    RunSetup limited;
    limited.memoryLimitKiB = 30000;
    limited.openFileLimit = kDepth + 32;
    if (openFileLimitCeiling() < limited.openFileLimit) {
        GTEST_SKIP() << "the hard limit allows too few open files";
    }
    limited.environment = {"KALDREX_JOBS=1"};
    const Outcome one = this->run({"-v", "f0", "last.asm"}, limited);
    EXPECT_EQ(one.exitStatus, 0);
    for (const char* jobs : {"KALDREX_JOBS=2", "KALDREX_JOBS=8"}) {
        SCOPED_TRACE(jobs);
        limited.environment = {jobs};
        const Outcome many = this->run({"-v", "f0", "last.asm"}, limited);
        EXPECT_EQ(many.exitStatus, one.exitStatus);
        EXPECT_EQ(many.messages, one.messages);
        EXPECT_EQ(many.out, one.out);
    }
    // It is one thread's run: a worker's stack and the engine's blocks would move the file
    // at which the chain runs out of memory by a few files either way.
    limited.environment = {"KALDREX_JOBS=8", "KALDREX_ENGINE_REPORT=1"};
    const Outcome reported = this->run({"-v", "f0", "last.asm"}, limited);
    auto figures = engineFigures(reported.messages);
    EXPECT_EQ(figures["threads"], "1") << reported.messages;
    EXPECT_EQ(figures["workers"], "0");
    // The same files reached from one root, and as many inputs, where workers would each
    // hold a chain beside the one that one thread holds.
    dir.write("root.asm", "$include f250\n$include f0\n$include last.asm\n$include f200\n");
    const std::vector<std::string> words = {"-v", "root.asm", "f280", "f150", "f290", "f0"};
    limited.environment = {"KALDREX_JOBS=1"};
    const Outcome oneFromRoot = this->run(words, limited);
    for (const char* jobs : {"KALDREX_JOBS=2", "KALDREX_JOBS=8"}) {
        SCOPED_TRACE(std::string("from one root, ") + jobs);
        limited.environment = {jobs};
        const Outcome many = this->run(words, limited);
        EXPECT_EQ(many.exitStatus, oneFromRoot.exitStatus);
        EXPECT_EQ(many.messages, oneFromRoot.messages);
        EXPECT_EQ(many.out, oneFromRoot.out);
    }
}

// Once the output has refused a write, nothing more of the run could reach it: no further
// piece is read, neither the rest of the file nor its includes nor the inputs still to come
// are opened, and the summary counts what was done up to then.
TEST_F(Limits, AFailedWriteEndsTheRun) {
    dir.write("big.asm", bigGroup(200000) + "$include next.asm\n");
    dir.write("top.asm", "$include big.asm\n;***DT top\n");
    dir.write("next.asm", ";***DT next\n");
    RunSetup readerGone;
    readerGone.stdoutReaderGone = true;
    const Outcome run = this->run({"-v", "top.asm", "next.asm", "missing.asm"}, readerGone);
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages,
              crlf("Opening top.asm\nOpening big.asm\nError writing standard output\n" +
                   summary(2, 1, 1)));
}

// An endless input whose output nobody reads any more: the run stops reading it, so the
// writer of the input finds its reader gone before it has written everything.
TEST_F(Limits, AFailedWriteStopsReadingAnEndlessInput) {
    std::string endless;
    for (int line = 0; line < 1000000; ++line) {
        endless += ";***DT+ x\n";
    }
    dir.makeFifo("in.fifo");
    const pid_t writer = startFifoWriter(dir.pathOf("in.fifo"), endless);
    RunSetup setup;
    setup.stdinPath = "in.fifo";
    setup.stdoutReaderGone = true;
    const Outcome run = this->run({"-v", "x", "/dev/stdin"}, setup);
    EXPECT_FALSE(finishFifoWriter(writer)) << "the run read all of its input";
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages, crlf("Opening x\nUnable to open file x\nOpening /dev/stdin\n"
                                 "Error writing standard output\n" +
                                 summary(1, 0, 1)));
}

// A file open for writing is open to nobody else: a second run that wants to write a file
// the first one reads or writes, or read one it writes, is refused and touches nothing.
// The first run waits on a FIFO, so it is certain to hold its files when the second comes.
TEST_F(Limits, ASecondRunIsRefusedWhatTheFirstHolds) {
    const std::string slowOut = crlf("\n;***DT slow\ntp=@slow.asm,2 s\n");
    const std::string bOut = crlf("\n;***DT b\n");
    const std::string old = crlf("old\n");
    const OverlapCase cases[] = {
        {"two runs appending to one file",
         {"-a", "-olog.txt", "slow.asm"},
         {"-a", "-olog.txt", "b.asm"},
         8,
         "Unable to open output file log.txt\n",
         "",
         "",
         {{"log.txt", old + slowOut}}},
        {"two runs replacing one file",
         {"-olog.txt", "slow.asm"},
         {"-v", "-olog.txt", "b.asm"},
         8,
         "Unable to open output file log.txt\n",
         "",
         "",
         {{"log.txt", slowOut}}},
        {"reading a file that another run writes",
         {"-olog.txt", "slow.asm"},
         {"-v", "log.txt", "b.asm"},
         0,
         "Opening log.txt\nUnable to open file log.txt\nOpening b.asm\n" + summary(1, 0, 1),
         bOut,
         "",
         {{"log.txt", slowOut}}},
        {"replacing a file that another run reads",
         {"a.asm"},
         {"-oa.asm", "b.asm"},
         8,
         "Unable to open output file a.asm\n",
         "",
         crlf("\n;***DT a\n") + slowOut,
         {}},
        {"appending to a file that another run reads",
         {"a.asm"},
         {"-a", "-oa.asm", "b.asm"},
         8,
         "Unable to open output file a.asm\n",
         "",
         crlf("\n;***DT a\n") + slowOut,
         {}},
        {"reading a file that another run reads",
         {"a.asm"},
         {"-v", "-n", "a.asm"},
         0,
         "Opening a.asm\n" + summary(1, 0, 1),
         crlf("\n;***DT a\n"),
         crlf("\n;***DT a\n") + slowOut,
         {}},
        {"two runs writing one device",
         {"-o/dev/null", "slow.asm"},
         {"-o/dev/null", "b.asm"},
         0,
         "",
         "",
         "",
         {}},
    };
    dir.makeFifo("slow.asm");
    for (const OverlapCase& overlap : cases) {
        checkOverlap(overlap);
    }
}

// A page or document takes the place of its old file only while no other run holds that
// file: it is the other run's output, or an input it reads, as much as any file it opens.
TEST_F(Limits, ASideFileLeavesWhatAnotherRunHolds) {
    const std::string slowOut = crlf("\n;***DT slow\ntp=@slow.asm,2 s\n");
    const std::string bOut = crlf("\n;***DT b\n");
    const struct {
        OverlapCase overlap;
        std::string html;
    } cases[] = {
        {{"a page over the output of another run",
          {"-olog.txt", "slow.asm"},
          {"-ob.txt", "b.asm"},
          8,
          "Error writing HTML file log.txt\n",
          "",
          "",
          {{"log.txt", slowOut}, {"b.txt", bOut}}},
         "log.txt"},
        {{"a page over a file that another run reads",
          {"a.asm"},
          {"-ob.txt", "b.asm"},
          8,
          "Error writing HTML file a.asm\n",
          "",
          crlf("\n;***DT a\n") + slowOut,
          {{"b.txt", bOut}}},
         "a.asm"},
    };
    dir.makeFifo("slow.asm");
    for (const auto& sideFile : cases) {
        std::filesystem::remove(dir.pathOf("b.txt"));
        RunSetup setup;
        setup.environment = {"KALDREX_HTML=" + sideFile.html};
        checkOverlap(sideFile.overlap, setup);
    }
}

}  // namespace
}  // namespace kaldrex::e2e
