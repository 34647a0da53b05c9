// SPDX-License-Identifier: MIT
// Runs random trees of sources with one thread and with 2, 3 and 8, and compares every byte:
// output, standard error (also as one stream with the output), output file, exit status.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "thread_count_comparison.h"

namespace kaldrex::e2e {
namespace {

struct TreeRun {
    std::vector<std::string> args;
    std::vector<std::string> fifos;  // each named once in the run, fed fresh for every run
    bool oneStream = false;
    std::string outputFile;  // empty: standard output
    bool dependencyFile = false;
    RunSetup setup;
};

// One random line of a source: markup of both styles, ends, stamps, includes, long lines,
// NULs, CR LF.
std::string randomLine(std::mt19937& random, const std::vector<std::string>& names) {
    static const char* const kLines[] = {
        ";***DT group\n", ";***DT+ explicit\n", "/***DT star\n", "/***DT+ star explicit\n",
        ";end\n",         "/*end*/\n",          ";tp=@ value\n", " * tp = @, here\n",
        "; plain body\n", "mov ax, bx\n",       " */\n",         "\n",
        ";TP=@@,x\n",     "tp=@ outside\n",     "*\n",           ";a\0b tp=@ x\n"};
    const std::size_t pick = random() % 20;
    if (pick < 16) {
        std::string line = kLines[pick];
        if (pick == 15) {
            line = std::string(";a\0b tp=@ x\n", 12);
        }
        return line;
    }
    if (pick < 19 && !names.empty()) {
        std::string line = "$include ";  // appended: see writeIncludeChain
        line.append(names[random() % names.size()]).append(pick == 18 ? ", other\n" : "\n");
        return line;
    }
    std::string line = ";";
    line.append(200 + random() % 120, 'x').append(" tp=@ long\n");
    return line;
}

std::string randomSource(std::mt19937& random, const std::vector<std::string>& names,
                         std::size_t lines) {
    const bool crlf = random() % 3 == 0;
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = randomLine(random, names);
        if (crlf && !line.empty() && line.back() == '\n') {
            line.insert(line.size() - 1, "\r");
        }
        text += line;
    }
    return text;
}

// Ordinary lines enough to make a file big enough to be scanned on its own when included.
std::string padding() {
    std::string text;
    while (text.size() < 17 * 1024) {
        text += "mov ax, bx ; nothing to gather on this line\n";
    }
    return text;
}

// A link of a chain whose files are each big enough to be scanned on their own: the group
// `title`, then the $include of `next`, between padding.
std::string paddedLink(const std::string& title, const std::string& next) {
    return padding() + ";***DT " + title + "\n;x\n\n$include " + next + "\n;x\n" + padding();
}

// An explicit group of `lines` stamped lines, left for the caller to end: an input far larger
// than what a worker may hold.
std::string bigOpenGroup(int lines) {
    std::string big = ";***DT+ big\n";
    for (int line = 0; line < lines; ++line) {
        big += "tp=@ line " + std::to_string(line) + "\n";
    }
    return big;
}

class ParallelScan : public ::testing::Test {
   protected:
    RunResult runWith(unsigned threads, const TreeRun& tree) {
        ::setenv("KALDREX_JOBS", std::to_string(threads).c_str(), 1);
        if (tree.dependencyFile) {
            ::setenv("KALDREX_DEPFILE", "deps.d groups", 1);
        }
        std::vector<pid_t> writers;
        for (const std::string& fifo : tree.fifos) {
            writers.push_back(startFifoWriter(dir.pathOf(fifo), ";***DT fifo\n;tp=@ f\n"));
        }
        RunSetup setup = tree.setup;
        setup.stderrToStdout = tree.oneStream;
        RunResult result = runKaldrex(dir.path(), tree.args, setup);
        for (const pid_t writer : writers) {
            EXPECT_TRUE(finishFifoWriter(writer));
        }
        ::unsetenv("KALDREX_JOBS");
        ::unsetenv("KALDREX_DEPFILE");
        if (!tree.outputFile.empty()) {
            result.out += "<file>" + dir.snapshot()[tree.outputFile];
        }
        if (tree.dependencyFile) {
            result.out += "<dependencies>" + dir.snapshot()["deps.d"];
        }
        return result;
    }

    void expectSameAtEveryThreadCount(const TreeRun& tree) {
        expectSameAsOneThread([&](unsigned threads) { return runWith(threads, tree); });
    }

    ScratchDir dir;
};

TEST_F(ParallelScan, RandomTreesGiveTheSameBytesAtEveryThreadCount) {
    dir.makeDir("sub");
    // A FIFO in an include tree: its host is given once and included nowhere. Windows has no
    // FIFOs; there the two names stay files that cannot be opened.
    if (!kWindowsBuild) {
        dir.makeFifo("pipe1");
        dir.makeFifo("pipe2");
    }
    // Under wine every open costs a round trip to its server: fewer trees keep the Windows
    // suite inside its time on a small machine, with every option mix still met.
    const unsigned seeds = kWindowsBuild ? 6 : 12;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::vector<std::string> names = {"a.asm", "b.asm", "c.asm",    "d.asm",
                                                "e.asm", "f.asm", "gone.asm", "sub/g.asm"};
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            if (names[i] != "gone.asm") {
                dir.write(names[i], randomSource(random, names, 20 + random() % 200));
            }
        }
        dir.write("host.asm", ";***DT host\n;x\nmov\n$include pipe2\n;***DT after\n;tp=@ y\n");

        TreeRun tree;
        tree.oneStream = seed % 3 == 0;
        tree.dependencyFile = seed % 2 == 1;
        if (seed % 2 == 0) {
            tree.args.push_back("-v");
        }
        if (seed % 4 == 1) {
            tree.args.push_back("-p");
        }
        if (seed % 5 == 2) {
            tree.args.push_back("-n");
        }
        if (seed % 3 == 1) {
            tree.outputFile = "out.txt";
            tree.args.push_back("-oout.txt");
        }
        for (int i = 0; i < 14; ++i) {
            std::string name = names[random() % names.size()];
            tree.args.push_back(random() % 5 == 0 ? name + "," : name);
        }
        tree.args.insert(tree.args.begin() + static_cast<long>(tree.args.size() - 5), "pipe1");
        tree.args.insert(tree.args.begin() + static_cast<long>(tree.args.size() - 9), "host.asm");
        tree.args.push_back("sub");  // a directory
        if (!kWindowsBuild) {
            tree.fifos = {"pipe1"};
            if (seed % 5 != 2) {
                tree.fifos.push_back("pipe2");
            }
        }
        expectSameAtEveryThreadCount(tree);
    }
}

// The commonest call: one root whose $include lines reach the whole tree, so every file is
// scanned on its own and spliced in where its $include stands. Names include each other at
// random (cycles, repeats, a missing file, a directory, a FIFO), one chain runs deep, and one
// file is larger than what a worker may hold.
TEST_F(ParallelScan, RandomTreesFromOneRootGiveTheSameBytesAtEveryThreadCount) {
    dir.makeDir("sub");
    if (!kWindowsBuild) {
        dir.makeFifo("pipe1");
    }
    std::string chain;
    for (int level = 0; level < 300; ++level) {
        dir.write("deep" + std::to_string(level),
                  paddedLink("deep " + std::to_string(level), "deep" + std::to_string(level + 1)));
    }
    dir.write("big.asm", bigOpenGroup(40000) + ";end\n$include a.asm\n");
    const unsigned seeds = kWindowsBuild ? 4 : 10;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::vector<std::string> names = {"a.asm", "b.asm", "c.asm", "d.asm",
                                                "e.asm", "gone",  "sub",   "sub/g.asm"};
        for (const std::string& name : names) {
            if (name != "gone" && name != "sub") {
                // Most files are big enough to be spliced in where they are included.
                const std::string text = randomSource(random, names, 10 + random() % 50);
                const std::size_t cut = text.find("\n\n");
                dir.write(name,
                          seed % 4 == 3 || cut == std::string::npos
                              ? text
                              : text.substr(0, cut + 1) + "\n" + padding() + text.substr(cut + 1));
            }
        }
        const std::vector<std::string> rootNames = {"a.asm", "b.asm",    "c.asm", "sub/g.asm",
                                                    "gone",  "root.asm", "deep0", "big.asm"};
        std::string root = ";***DT root\n";
        for (int i = 0; i < 16; ++i) {
            root +=
                "$include " + rootNames[random() % rootNames.size()] + (i % 7 == 3 ? ",\n" : "\n");
            if (i % 5 == 0) {
                root += ";***DT between " + std::to_string(i) + "\n;tp=@ b\nmov\n";
            }
        }
        if (!kWindowsBuild && seed % 2 == 0) {
            root += "$include pipe1\n;***DT after the pipe\n";
        }
        dir.write("root.asm", root);
        TreeRun tree;
        tree.oneStream = seed % 3 == 0;
        tree.dependencyFile = seed % 2 == 1;
        tree.args = {"-v"};
        if (seed % 4 == 1) {
            tree.args.push_back("-p");
        }
        if (seed % 3 == 1) {
            tree.outputFile = "out.txt";
            tree.args.push_back("-oout.txt");
        }
        tree.args.push_back("root.asm");
        if (!kWindowsBuild && seed % 2 == 0) {
            tree.fifos = {"pipe1"};
        }
        expectSameAtEveryThreadCount(tree);
    }
}

// After the output has failed nothing more is opened: a FIFO that an input includes, which
// nobody ever writes, is not waited for, at any thread count.
TEST_F(ParallelScan, AFailedWriteOpensNoFifoThatWouldHang) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no FIFOs";
    }
    dir.makeFifo("never");
    const std::string big = bigOpenGroup(100000);
    dir.write("big.asm", big + ";end\n");
    dir.write("x.asm", ";***DT x\n$include never\n;***DT after\n");
    TreeRun tree;
    tree.args = {"-v", "big.asm", "x.asm", "never"};
    tree.setup.stdoutPath = "/dev/full";
    expectSameAtEveryThreadCount(tree);
    EXPECT_EQ(runWith(8, tree).exitStatus, 8);
    tree.args = {"-v", "x.asm"};
    dir.write("x.asm", big + ";end\n$include big.asm\n$include never\n$include big.asm\n");
    expectSameAtEveryThreadCount(tree);
}

// Inputs far larger than what a worker may hold, so workers wait for their turn, the head
// streams, and the output buffer reaches its descriptor many times between the messages.
TEST_F(ParallelScan, InputsLargerThanTheBudgetInterleaveWithMessagesAsWithOneThread) {
    const std::string big =
        bigOpenGroup(60000) + ";end\n$include small.asm\n$include missing.asm\n";
    dir.write("big1.asm", big);
    dir.write("big2.asm", big + ";***DT tail\n;t\n");
    dir.write("small.asm", "/***DT small\n * tp=@, s\n");
    TreeRun tree;
    tree.oneStream = true;
    tree.args = {"-v",       "big1.asm",  "small.asm", "big2.asm", "missing.asm",
                 "big1.asm", "small.asm", "big2.asm",  "big1.asm"};
    expectSameAtEveryThreadCount(tree);
    tree.oneStream = false;
    tree.outputFile = "out.txt";
    tree.args.insert(tree.args.begin(), "-oout.txt");
    expectSameAtEveryThreadCount(tree);
}

// More inputs than workers may hold slots for at once, so slots are passed on round.
TEST_F(ParallelScan, ManyInputsGiveTheSameBytesAtEveryThreadCount) {
    dir.write("x.asm", ";***DT x\n;tp=@ x\n$include y.asm\n");
    dir.write("y.asm", "/***DT y\n * tp=@, y\n");
    dir.write("z.asm", "");
    TreeRun tree;
    tree.args = {"-v"};
    for (int i = 0; i < 700; ++i) {
        tree.args.push_back(i % 3 == 0 ? "x.asm" : i % 3 == 1 ? "y.asm" : "z.asm");
    }
    tree.args.push_back("missing.asm");
    tree.dependencyFile = true;
    expectSameAtEveryThreadCount(tree);
}

// A write that fails midway (past the file size limit): the run reads no further piece, and
// the summary counts what one thread had counted when it stopped, includes left open too.
TEST_F(ParallelScan, AWriteThatFailsMidwayStopsWhereOneThreadStops) {
    std::string body;
    for (int line = 0; line < 3000; ++line) {
        body += ";tp=@ line " + std::to_string(line) + "\n";
    }
    dir.write("leaf.asm", ";***DT leaf\n" + body);
    dir.write("mid.asm", ";***DT mid\n" + body + "x\n$include leaf.asm\n;***DT after\n;a\n");
    dir.write("top.asm", "$include mid.asm\n;***DT top\n" + body);
    // Where every piece is a group, a stop a write early or late shows in the count.
    std::string groups;
    for (int group = 0; group < 200000; ++group) {
        groups += ";***DT+ " + std::to_string(group) + "\n;end\n";
    }
    dir.write("groups.asm", groups);
    TreeRun tree;
    tree.args = {"-v",      "-oout.txt", "groups.asm", "top.asm",
                 "mid.asm", "leaf.asm",  "top.asm",    "mid.asm"};
    tree.outputFile = "out.txt";
    tree.dependencyFile = true;
    for (const unsigned limitKiB : {64u, 2100u}) {
        SCOPED_TRACE(std::to_string(limitKiB) + " KiB");
        tree.setup.fileSizeLimitKiB = limitKiB;
        expectSameAtEveryThreadCount(tree);
    }
}

// Few descriptors: workers that run out of them before their turn leave the input to be
// scanned again at its turn, so every "Unable to open file" comes where one thread has it.
TEST_F(ParallelScan, ADescriptorShortageShowsWhereOneThreadMeetsIt) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no limit on open files to lower";
    }
    writeIncludeChain(dir, 12);
    TreeRun tree;
    tree.args = {"-v", "f0", "f3", "f0", "f6", "f1", "f0", "f9", "f2"};
    tree.oneStream = true;
    tree.setup.openFileLimit = 12;
    expectSameAtEveryThreadCount(tree);
    const RunResult one = runWith(1, tree);
    EXPECT_NE(one.out.find("Unable to open file f"), std::string::npos) << "no shortage met";
    // Files big enough to be scanned each on its own, while one thread holds the whole chain.
    for (int level = 0; level < 12; ++level) {
        dir.write("p" + std::to_string(level),
                  paddedLink(std::to_string(level), "p" + std::to_string(level + 1)));
    }
    tree.args = {"-v", "p0", "p5", "p0"};
    expectSameAtEveryThreadCount(tree);
    EXPECT_NE(runWith(1, tree).out.find("Unable to open file p"), std::string::npos);
    // One root whose spliced files run the workers out of descriptors that one thread, which
    // holds a short chain at a time, never lacks.
    std::string root = ";***DT root\n";
    for (int level = 4; level < 12; ++level) {
        root += "$include p" + std::to_string(level) + "\n";
    }
    dir.write("root.asm", root);
    tree.args = {"-v", "root.asm", "p9"};
    tree.setup.openFileLimit = 10;
    expectSameAtEveryThreadCount(tree);
}

// The output file named among the inputs, standard input as an input, a cycle, and the
// dependency file, whose list of files read is the same at every thread count.
TEST_F(ParallelScan, InputsThatOneThreadRefusesOrReadsAtTheirTurn) {
    dir.write("a.asm", ";***DT a\n;tp=@ a\n$include b.asm\n");
    dir.write("b.asm", ";***DT b\n$include a.asm\n$include out.txt\n");
    dir.write("out.txt", "old\n");
    TreeRun tree;
    tree.args = {"-v", "-oout.txt", "a.asm", "out.txt", "b.asm", "/dev/stdin", "a.asm"};
    tree.outputFile = "out.txt";
    tree.dependencyFile = true;
    expectSameAtEveryThreadCount(tree);
}

// The writer of a FIFO may change a file that comes after it: no thread count reads that file
// before the FIFO is drained, and every one sees what one thread sees. The FIFO is an input,
// or is named by an $include of an input that the committer or a worker scans (a small one,
// a padded one), which nobody knows before the scan meets the line. Regular inputs before and
// after keep workers looking ahead, past the FIFO if they were let.
TEST_F(ParallelScan, AFileBehindAFifoIsReadOnlyOnceTheFifoIsDrained) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no FIFOs";
    }
    dir.makeFifo("pipe");
    // The line that ends the group is used up, so the $include line is the next one.
    const std::string holder = ";***DT holder\n;x\nx\n$include pipe\n;***DT behind the pipe\n";
    dir.write("holder.asm", holder);
    dir.write("padded.asm", padding() + holder + padding());
    for (const char* const atSix : {"pipe", "holder.asm", "padded.asm"}) {
        SCOPED_TRACE(atSix);
        std::vector<std::string> args;
        for (int input = 0; input < 40; ++input) {
            std::string name = "f";
            name.append(std::to_string(input)).append(".asm");
            std::string text = ";***DT ";
            text.append(name).append("\n");
            dir.write(name, input % 3 == 0 ? text + padding() : text);
            args.push_back(name);
            if (input == 6) {
                args.emplace_back(atSix);
            }
            if (input == 12) {
                args.emplace_back("late.asm");
            }
        }
        const std::string fromPipe = ";***DT from the pipe\n";
        RunResult one;
        for (const unsigned threads : {1U, 2U, 3U, 8U}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            dir.write("late.asm", ";***DT before\n");
            ::setenv("KALDREX_JOBS", std::to_string(threads).c_str(), 1);
            RunResult result;
            std::thread run([&] { result = runKaldrex(dir.path(), args); });
            const int fifo = openOnceRead(dir.pathOf("pipe"));
            // Time for a worker that read ahead past the FIFO to have read the file.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            dir.write("late.asm", ";***DT after\n");
            const bool fed = fifo >= 0 && ::write(fifo, fromPipe.data(), fromPipe.size()) ==
                                              static_cast<ssize_t>(fromPipe.size());
            if (fifo >= 0) {
                ::close(fifo);
            }
            run.join();
            ::unsetenv("KALDREX_JOBS");
            ASSERT_TRUE(fed) << "the run never opened the FIFO";
            EXPECT_EQ(result.exitStatus, 0);
            EXPECT_NE(result.out.find("after"), std::string::npos);
            EXPECT_EQ(result.out.find("before"), std::string::npos);
            if (threads == 1) {
                one = result;
            } else {
                EXPECT_EQ(result.err, one.err);
                EXPECT_TRUE(result.out == one.out);
            }
        }
    }
}

}  // namespace
}  // namespace kaldrex::e2e
