// SPDX-License-Identifier: MIT
// The dependency file that KALDREX_DEPFILE asks for: what it lists and in which order, its
// target, make's escapes, files that cannot be read, a file that cannot be written, and runs
// that end before anything is read.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

RunSetup withDepfile(const std::string& value) {
    RunSetup setup;
    setup.environment = {"KALDREX_DEPFILE=" + value};
    return setup;
}

class DependencyFile : public KaldrexTest {};

TEST_F(DependencyFile, ListsEveryFileReadOnceInTheOrderFirstRead) {
    writeFiles({
        {"a.asm", "$include b.asm\n;***DT a\n$include missing.asm\n$include c.asm\n"},
        {"b.asm", "$include c.asm\n$include b.asm\n;***DT b\n"},
        {"c.asm", ";***DT c\n;tp=@ x\n"},
        {"d.asm", "$include a.asm\n"},
    });
    const std::vector<std::string> args = {"-v", "-oout.txt", "a.asm", "d.asm", "c.asm,"};
    const Outcome plain = run(args);
    std::filesystem::remove(dir.pathOf("out.txt"));
    const Outcome run = this->run(args, withDepfile("deps.d"));

    // Everything but the dependency file is as without the variable.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, plain.messages);
    FileTree expected = plain.changes;
    // Inputs and include targets alike, each once and as it was opened (c.asm, without its
    // comma); a file that could not be opened, or was skipped as a cycle, was not read.
    expected["deps.d"] =
        "out.txt: a.asm b.asm c.asm d.asm\n"
        "a.asm:\n"
        "b.asm:\n"
        "c.asm:\n"
        "d.asm:\n";
    EXPECT_EQ(run.changes, expected);
}

TEST_F(DependencyFile, TakesTheTargetAfterTheFirstBlankOrFromMinusO) {
    dir.write("a.asm", ";***DT a\n");
    struct TargetCase {
        const char* name;
        std::vector<std::string> args;
        std::string value;
        std::string rule;
    };
    const TargetCase cases[] = {
        {"the -o path", {"-oout x.txt", "a.asm"}, "deps.d", "out\\ x.txt: a.asm\n"},
        {"standard output with a target", {"a.asm"}, "deps.d groups.txt", "groups.txt: a.asm\n"},
        {"a given target wins over -o", {"-oout.txt", "a.asm"}, "deps.d all", "all: a.asm\n"},
        {"only the first blank splits", {"a.asm"}, "deps.d my groups", "my\\ groups: a.asm\n"},
        {"an empty target is none", {"-oout.txt", "a.asm"}, "deps.d ", "out.txt: a.asm\n"},
    };
    for (const TargetCase& target : cases) {
        SCOPED_TRACE(target.name);
        const Outcome run = this->run(target.args, withDepfile(target.value));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.messages, "");
        ASSERT_EQ(run.changes.count("deps.d"), 1u);
        EXPECT_EQ(run.changes.at("deps.d"), target.rule + "a.asm:\n");
    }
}

TEST_F(DependencyFile, EscapesBlanksHashesAndDollarsForMake) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "a backslash in a Windows path names a directory";
    }
    writeFiles({
        {"with blank.asm", "$include x#1$.asm\n"},
        {"x#1$.asm", "$include back\\#slash\\\n"},
        {"back\\#slash\\", ";***DT deep\n"},
        {"tab\there.asm", ""},
    });
    const Outcome run =
        this->run({"-oout.txt", "with blank.asm", "tab\there.asm"}, withDepfile("deps.d"));
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.changes.count("deps.d"), 1u);
    EXPECT_EQ(run.changes.at("deps.d"),
              "out.txt: with\\ blank.asm x\\#1$$.asm back\\\\\\#slash\\\\ tab\\\there.asm\n"
              "with\\ blank.asm:\n"
              "x\\#1$$.asm:\n"
              "back\\\\\\#slash\\\\:\n"
              "tab\\\there.asm:\n");
}

TEST_F(DependencyFile, ReplacesAnOldFileAndListsNothingWhenNothingWasRead) {
    dir.write("deps.d", "old: stale.asm\nstale.asm:\n");
    const Outcome run = this->run({"-oout.txt", "missing.asm"}, withDepfile("deps.d"));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, crlf("Unable to open file missing.asm\n"));
    EXPECT_EQ(run.changes, (FileTree{{"out.txt", ""}, {"deps.d", "out.txt:\n"}}));
}

TEST_F(DependencyFile, OneThatCannotBeWrittenEndsTheRunWithStatus8) {
    dir.write("a.asm", ";***DT a\n");
    dir.makeDir("dir");
    for (const std::string path : {"/dev/full", "dir", "no/such/dir/deps.d", ""}) {
        SCOPED_TRACE(path);
        std::filesystem::remove(dir.pathOf("out.txt"));
        const Outcome run = this->run({"-v", "-oout.txt", "a.asm"}, withDepfile(path + " out"));
        EXPECT_EQ(run.exitStatus, 8);
        // The output is whole; the message comes after the reading and before the summary.
        EXPECT_EQ(run.messages, crlf("Replacing output file out.txt \nOpening a.asm\n"
                                     "Error writing dependency file " +
                                     path + "\n" + summary(1, 0, 1)));
        EXPECT_EQ(run.changes, (FileTree{{"out.txt", crlf("\n;***DT a\n")}}));
    }
}

TEST_F(DependencyFile, OneCutShortMidwayIsLeftEmptyForMake) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no file size limit";
    }
    // Past the file size limit a write stops short and the next one fails, as on a full disk.
    std::string includes;
    for (int file = 0; file < 100; ++file) {
        const std::string name = "included_file_" + std::to_string(file) + ".asm";
        dir.write(name, "");
        includes += "$include " + name + "\n";
    }
    dir.write("a.asm", includes + ";***DT a\n");
    RunSetup setup = withDepfile("deps.d groups.txt");
    setup.fileSizeLimitKiB = 1;
    const Outcome run = this->run({"a.asm"}, setup);
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages, crlf("Error writing dependency file deps.d\n"));
    EXPECT_EQ(run.out, crlf("\n;***DT a\n"));
    EXPECT_EQ(run.changes, (FileTree{{"deps.d", ""}}));
}

TEST_F(DependencyFile, APathWithALineBreakCannotBeWritten) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "a Windows file name cannot hold a line feed";
    }
    dir.write("a\nb.asm", ";***DT a\n");
    dir.write("deps.d", "old:\n");
    const Outcome run = this->run({"a\nb.asm"}, withDepfile("deps.d out"));
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages, crlf("Error writing dependency file deps.d\n"));
    EXPECT_EQ(run.out, crlf("\n;***DT a\n"));
    EXPECT_EQ(run.changes, FileTree{});
}

TEST_F(DependencyFile, NoTargetEndsTheRunBeforeAnythingIsOpened) {
    dir.write("a.asm", ";***DT a\n");
    const Outcome run = this->run({"-v", "a.asm"}, withDepfile("deps.d"));
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages, crlf("No target for dependency file deps.d\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.changes, FileTree{});
}

TEST_F(DependencyFile, RunsThatEndBeforeReadingLeaveItAlone) {
    dir.write("a.asm", ";***DT a\n");
    dir.write("deps.d", "old:\n");
    dir.makeDir("dir");
    const std::vector<std::string> commandLines[] = {
        {},
        {"-x", "a.asm"},
        {"-o", "a.asm"},
        {"-oout.txt"},
        {"-odir", "a.asm"},
        {"-oa.asm", "a.asm"},
    };
    for (const std::vector<std::string>& args : commandLines) {
        SCOPED_TRACE(args.empty() ? "no words" : args[0]);
        const Outcome run = this->run(args, withDepfile("deps.d target"));
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_EQ(run.changes, FileTree{});
    }
}

TEST_F(DependencyFile, AnEmptyValueAsksForNone) {
    dir.write("a.asm", ";***DT a\n");
    const Outcome run = this->run({"a.asm"}, withDepfile(""));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, "");
    EXPECT_EQ(run.out, crlf("\n;***DT a\n"));
    EXPECT_EQ(run.changes, FileTree{});
}

}  // namespace
}  // namespace kaldrex::e2e
