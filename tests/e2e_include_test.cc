// SPDX-License-Identifier: MIT
// $include statements and display names end to end: depth-first order, per-file line
// numbers, missing and empty targets, cycles, and the name that stamps each body line.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

// Runs kaldrex on small trees of source files and compares its messages, its output and the files
// it changed with exact expected texts. The table tests hand their rows to expectRuns, which
// writes a row's files, runs the command line and checks the result; the tests for chains,
// descriptors and display names build their expectations in code. The rows of a table share one
// directory, so their order matters: some rely on files that earlier rows wrote. Missing targets
// and cycles show up in the messages and the counts, while the expected exit status stays 0.
struct IncludeCase {
    const char* name;
    // Path to content. Left empty, the case runs on what earlier cases wrote, as the quiet
    // variants do.
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    // Written with plain \n here and in out; expectRuns passes both through crlf before comparing.
    std::string messages;
    std::string out;
};

// What `-v -oout.txt f0` reports for the chain of writeIncludeChain.
std::string chainMessages(unsigned depth) {
    // The blank before the newline is part of the expected text.
    std::string messages = "Replacing output file out.txt \n";
    for (unsigned level = 0; level < depth; ++level) {
        messages += "Opening f" + std::to_string(level) + "\n";
    }
    // The last file of the chain includes nothing, so 300 files make 299 statements and 300
    // groups. A depth of 0 would wrap the unsigned subtraction, so callers pass at least 1.
    return messages + summary(depth, depth - 1, depth);
}

class Includes : public KaldrexTest {
   protected:
    // Files written for one case stay for the cases after it.
    void expectRuns(const std::vector<IncludeCase>& cases) {
        for (const IncludeCase& include : cases) {
            SCOPED_TRACE(include.name);
            writeFiles(include.files);
            // The local variable hides the method of the same name from its own initializer on,
            // hence this->.
            const Outcome run = this->run(include.args);
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(run.messages, crlf(include.messages));
            EXPECT_EQ(run.out, crlf(include.out));
            // These cases write to standard output, so a run must leave the directory as it found
            // it.
            EXPECT_EQ(run.changes, FileTree{});
        }
    }
};

TEST_F(Includes, FollowedDepthFirstWithTheirOwnLineNumbers) {
    dir.makeDir("sub");
    expectRuns({
        {"nested, blanks and tabs before the word, a second name ignored",
         {{"a.asm", ";***DT a\n;tp=@ 2\n\n$include b.asm\n;***DT a2\n;tp=@ 6\n"},
          {"b.asm", "$include  \tc.asm, d.asm\n;***DT b\n;tp=@ 3\n"},
          {"c.asm", ";***DT c\n;tp=@ 2\n"},
          {"d.asm", ";***DT d\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening b.asm\nOpening c.asm\n" + summary(3, 2, 4),
         "\n;***DT a\ntp=@a.asm,2 2\n\n;***DT c\ntp=@c.asm,2 2\n\n;***DT b\ntp=@b.asm,3 3\n"
         "\n;***DT a2\ntp=@a.asm,6 6\n"},
        {"a group open at the end of an included file ends there",
         {{"a.asm", "$include b.asm\n;not a body line\n;***DT a\n"}, {"b.asm", ";***DT+ b\nopen"}},
         {"a.asm"},
         "",
         "\n;***DT+ b\nopen\n;***DT a\n"},
        {"the path is taken from the current directory, not the including file's",
         {{"sub/a.asm", "$include b.asm\n"},
          {"sub/b.asm", ";***DT sub\n"},
          {"b.asm", ";***DT top\n"}},
         {"sub/a.asm"},
         "",
         "\n;***DT top\n"},
        {"the rest of a long line can be a statement",
         {{"a.asm", std::string(255, 'x') + "$include b.asm\n"}, {"b.asm", ";***DT b\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening b.asm\n" + summary(2, 1, 1),
         "\n;***DT b\n"},
        {"a file included twice at places that do not nest is scanned twice",
         {{"a.asm", "$include b.asm\n$include b.asm\n"}, {"b.asm", ";***DT b\n;tp=@ x\n"}},
         {"-v", "b.asm", "a.asm"},
         "Opening b.asm\nOpening a.asm\nOpening b.asm\nOpening b.asm\n" + summary(4, 2, 3),
         "\n;***DT b\ntp=@b.asm,2 x\n\n;***DT b\ntp=@b.asm,2 x\n\n;***DT b\ntp=@b.asm,2 x\n"},
    });
}

TEST_F(Includes, TargetsThatCannotBeOpenedAreCountedAndTheScanGoesOn) {
    // A target that exists but is a directory, to be refused like a missing file.
    dir.makeDir("sub");
    // Opening is announced before the attempt, so with -v a failing target gives two messages, and
    // without it just the second. The statement counts but the file does not: one missing target
    // gives summary(1, 1, 1), where the last 1 is the group in a.asm. The empty-path case has
    // three statements, the last one ending at the end of the file without a newline, hence
    // summary(1, 3, 0).
    expectRuns({
        {"a missing file",
         {{"a.asm", "$include nothere.asm\n;***DT a\n;tp=@ x\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening nothere.asm\nUnable to open file nothere.asm\n" + summary(1, 1, 1),
         "\n;***DT a\ntp=@a.asm,3 x\n"},
        {"a missing file, quiet",
         {},
         {"a.asm"},
         "Unable to open file nothere.asm\n",
         "\n;***DT a\ntp=@a.asm,3 x\n"},
        {"a directory",
         {{"a.asm", "$include sub\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening sub\nUnable to open file sub\n" + summary(1, 1, 0),
         ""},
        {"quotes and semicolons belong to the word",
         {{"a.asm", "$include \"b.asm\"; note\n"}, {"b.asm", ";***DT b\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening \"b.asm\";\nUnable to open file \"b.asm\";\n" + summary(1, 1, 0),
         ""},
        {"no word after the marker is an empty path",
         {{"a.asm", "$include \n$include  \t \r\n$include "}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening \nUnable to open file \nOpening \nUnable to open file \n"
         "Opening \nUnable to open file \n" +
             summary(1, 3, 0),
         ""},
    });
}

TEST_F(Includes, LinesThatAreNoStatements) {
    // The target exists, so a line wrongly taken for a statement would show up as an opened file
    // and an extra group.
    writeFiles({{"b.asm", ";***DT b\n"}});
    expectRuns({
        {"a tab for the blank, capitals, an indent, no blank, and right after a group",
         {{"a.asm",
           "$include\tb.asm\n$INCLUDE b.asm\n $include b.asm\n$includeb.asm\n;***DT g\n;x\n"
           "$include b.asm\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\n" + summary(1, 0, 1),
         "\n;***DT g\nx\n"},
        {"-n ignores statements silently",
         {{"a.asm", "$include b.asm\n$include nothere\n;***DT a\n;x\n"}},
         {"-v", "-n", "a.asm"},
         "Opening a.asm\n" + summary(1, 0, 1),
         "\n;***DT a\nx\n"},
    });
}

TEST_F(Includes, CyclesAreCutWhereTheyCloseAndTheRunGoesOn) {
    // The path ./sub/../a.asm resolves on POSIX systems only if sub exists.
    dir.makeDir("sub");
    // The statement that closes a loop is announced and counted, but its file is not scanned
    // again: three files in a ring give summary(3, 3, 3). Scanning then goes on after that
    // statement, so the groups appear from the innermost file outwards. The last case reuses the
    // ring of the case before it: top.asm enters at b.asm, and a.asm closes the loop, which gives
    // the order a, c, b.
    expectRuns({
        {"a file that includes itself",
         {{"a.asm", "$include a.asm\n;***DT a\n;x\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening a.asm\nSkipping recursive $include of a.asm\n" + summary(1, 1, 1),
         "\n;***DT a\nx\n"},
        {"the same, quiet",
         {},
         {"a.asm"},
         "Skipping recursive $include of a.asm\n",
         "\n;***DT a\nx\n"},
        {"two files, the path shown without its comma",
         {{"a.asm", "$include b.asm\n;***DT a\n"}, {"b.asm", "$include a.asm,\n;***DT b\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening b.asm\nOpening a.asm\nSkipping recursive $include of a.asm\n" +
             summary(2, 2, 2),
         "\n;***DT b\n\n;***DT a\n"},
        {"three files, the loop closed through another spelling of the path",
         {{"a.asm", "$include b.asm\n;***DT a\n"},
          {"b.asm", "$include c.asm\n;***DT b\n"},
          {"c.asm", "$include ./sub/../a.asm\n;***DT c\n"}},
         {"-v", "a.asm"},
         "Opening a.asm\nOpening b.asm\nOpening c.asm\nOpening ./sub/../a.asm\n"
         "Skipping recursive $include of ./sub/../a.asm\n" +
             summary(3, 3, 3),
         "\n;***DT c\n\n;***DT b\n\n;***DT a\n"},
        {"a cycle entered from a file outside it",
         {{"top.asm", "$include b.asm\n"}},
         {"top.asm"},
         "Skipping recursive $include of b.asm\n",
         "\n;***DT a\n\n;***DT c\n\n;***DT b\n"},
    });
}

TEST_F(Includes, AChainThreeHundredFilesDeep) {
    constexpr unsigned kDepth = 300;
    const std::string expected = writeIncludeChain(dir, kDepth);
    const Outcome run = this->run({"-v", "-oout.txt", "f0"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, crlf(chainMessages(kDepth)));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(run.changes, (FileTree{{"out.txt", crlf(expected)}}));
}

// Each run gets few descriptors, so a file left open after its scan soon makes later opens
// fail.
TEST_F(Includes, FilesAreClosedWhenTheirScanEnds) {
    // Well above the descriptor limit set below, so a leak on either path, command line or
    // include, runs out of descriptors before its hundred files are through.
    constexpr int kTimes = 100;
    writeFiles({{"a.asm", ";***DT a\n"}, {"b.asm", ";***DT b\n"}});
    std::string includes;
    std::vector<std::string> args{"-v"};
    std::string messages;
    std::string out;
    for (int time = 0; time < kTimes; ++time) {
        includes += "$include b.asm\n";
        args.push_back("a.asm");
        messages += "Opening a.asm\n";
        out += "\n;***DT a\n";
    }
    dir.write("inc.asm", includes);
    args.push_back("inc.asm");
    messages += "Opening inc.asm\n";
    // A separate loop, because all the a.asm arguments are scanned before inc.asm is opened.
    for (int time = 0; time < kTimes; ++time) {
        messages += "Opening b.asm\n";
        out += "\n;***DT b\n";
    }
    RunSetup fewDescriptors;
    fewDescriptors.openFileLimit = 32;
    const Outcome run = this->run(args, fewDescriptors);
    EXPECT_EQ(run.exitStatus, 0);
    // 100 times a.asm, inc.asm itself and 100 times b.asm make 201 files; inc.asm holds no group,
    // so there are 200 groups.
    EXPECT_EQ(run.messages, crlf(messages + summary(2 * kTimes + 1, kTimes, 2 * kTimes)));
    EXPECT_EQ(run.out, crlf(out));
}

// Every file of a chain stays open while the files it includes are scanned. The chain is
// kept on the heap, so neither a small stack nor a big environment, which takes its room
// from the stack, cuts it short.
TEST_F(Includes, AChainThousandsOfFilesDeepOnAnyStack) {
    constexpr unsigned kDepth = 3000;
    struct StackCase {
        const char* name;
        // 0 stands for the inherited limit.
        unsigned stackLimitKiB;
        std::size_t environmentBytes;
    };
    const StackCase cases[] = {
        {"the inherited stack", 0, 0},
        {"128 KiB of stack and a 60 KB environment variable", 128, 60000},
        {"32 KiB of stack", 32, 0},
    };
    const std::string expected = writeIncludeChain(dir, kDepth);
    for (const StackCase& stack : cases) {
        SCOPED_TRACE(stack.name);
        RunSetup setup;
        // All 3000 files are open at once at the deepest point; the other 32 leave room for the
        // standard streams, the output file and whatever else the run opens.
        setup.openFileLimit = kDepth + 32;
        if (openFileLimitCeiling() < setup.openFileLimit) {
            // Leaves the whole test, not just this case; the needed limit is the same for each of
            // them.
            GTEST_SKIP() << "the hard limit allows too few open files";
        }
        setup.stackLimitKiB = stack.stackLimitKiB;
        // The thread count is left to the run, which then reads its processors and CPU
        // quota on that stack too.
        setup.environment = {"KALDREX_JOBS="};
        if (stack.environmentBytes != 0) {
            setup.environment.push_back("PADDING=" + std::string(stack.environmentBytes, 'x'));
        }
        const Outcome run = this->run({"-v", "-oout.txt", "f0"}, setup);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.messages, crlf(chainMessages(kDepth)));
        EXPECT_EQ(run.changes, (FileTree{{"out.txt", crlf(expected)}}));
        // Otherwise the next case would start with the right output already in place.
        std::filesystem::remove(dir.pathOf("out.txt"));
    }
}

struct DisplayCase {
    std::vector<std::string> args;
    std::string file;         // the file the run opens
    std::string opened;       // the path as the messages show it
    std::string displayName;  // as stamped into the body line
};

TEST_F(Includes, DisplayNamesStampedIntoBodyLines) {
    // Without -p the name starts after the last backslash or colon, whichever comes later, and a
    // slash does not cut it: a\b:c.asm gives c.asm, but sub/a.asm stays whole. A name that ends in
    // such a character is stamped as empty. One trailing comma is dropped from an argument, so
    // a.asm,, opens a file called "a.asm,". With -p or /P the path is stamped in full.
    const DisplayCase cases[] = {
        {{"sub/a.asm"}, "sub/a.asm", "sub/a.asm", "sub/a.asm"},
        {{"sub\\a.asm"}, "sub\\a.asm", "sub\\a.asm", "a.asm"},
        {{"c:a.asm"}, "c:a.asm", "c:a.asm", "a.asm"},
        {{"x:\\dir\\a.asm"}, "x:\\dir\\a.asm", "x:\\dir\\a.asm", "a.asm"},
        {{"a:b\\c.asm"}, "a:b\\c.asm", "a:b\\c.asm", "c.asm"},
        {{"a\\b:c.asm"}, "a\\b:c.asm", "a\\b:c.asm", "c.asm"},
        {{"ends\\"}, "ends\\", "ends\\", ""},
        {{"ends:"}, "ends:", "ends:", ""},
        {{"a.asm,"}, "a.asm", "a.asm", "a.asm"},
        {{"a.asm,,"}, "a.asm,", "a.asm,", "a.asm,"},
        {{"a%sb.asm"}, "a%sb.asm", "a%sb.asm", "a%sb.asm"},
        {{"-p", "sub\\a.asm"}, "sub\\a.asm", "sub\\a.asm", "sub\\a.asm"},
        {{"-p", "sub/a.asm,"}, "sub/a.asm", "sub/a.asm", "sub/a.asm"},
        {{"/P", "x:\\dir\\a.asm"}, "x:\\dir\\a.asm", "x:\\dir\\a.asm", "x:\\dir\\a.asm"},
    };
    dir.makeDir("sub");
    for (const DisplayCase& display : cases) {
        SCOPED_TRACE(display.file);
        // Only the name used for creating and removing the file is adapted; the arguments and the
        // expected texts keep the spelling of the case.
        std::string file = display.file;
        if (kWindowsBuild) {
            // There a colon names a drive and a backslash a directory, so these names hold no
            // file; the Windows suite tries real drive letters and directories.
            if (file.find(':') != std::string::npos || file.back() == '\\') {
                continue;
            }
            std::replace(file.begin(), file.end(), '\\', '/');
        }
        dir.write(file, ";***DT g\n;tp=@ x\n");
        std::vector<std::string> args{"-v"};
        args.insert(args.end(), display.args.begin(), display.args.end());
        const Outcome run = this->run(args);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.messages, crlf("Opening " + display.opened + "\n" + summary(1, 0, 1)));
        EXPECT_EQ(run.out, crlf("\n;***DT g\ntp=@" + display.displayName + ",2 x\n"));
        // Leaves no file for a later case to find by mistake: a run that dropped both commas of
        // a.asm,, must not meet the a.asm of the case before.
        std::filesystem::remove(dir.pathOf(file));
    }
}

}  // namespace
}  // namespace kaldrex::e2e
