// SPDX-License-Identifier: MIT
// The dependency file that KALDREX_DEPFILE asks for: what it lists and in which order, its
// target, the escapes, missing files, names and files it refuses, a file that cannot be
// written, and runs that end before anything is read. Real make and ninja read it in
// tests/dependency_file_build_test.cmake.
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

// With a target given here, blanks in `path` belong to the file's name. An empty target counts as
// none, and `path` is split at its first blank again.
RunSetup withDepfileAndTarget(const std::string& path, const std::string& target) {
    RunSetup setup;
    setup.environment = {"KALDREX_DEPFILE=" + path, "KALDREX_DEPFILE_TARGET=" + target};
    return setup;
}

class DependencyFile : public KaldrexTest {};

TEST_F(DependencyFile, ListsEveryFileTriedOnceInTheOrderFirstTried) {
    // The order of first tries is a, b, then c from inside b, then missing, and d last. The
    // self-include in b.asm, the second mention of c.asm in a.asm, the $include in d.asm and the
    // last command-line word all name files already tried, so they add no entry.
    writeFiles({
        {"a.asm", "$include b.asm\n$include missing.asm\n;***DT a\n$include c.asm\n"},
        {"b.asm", "$include c.asm\n$include b.asm\n;***DT b\n"},
        {"c.asm", ";***DT c\n;tp=@ x\n"},
        {"d.asm", "$include a.asm\n"},
    });
    const std::vector<std::string> args = {"-v", "-oout.txt", "a.asm", "d.asm", "c.asm,"};
    const Outcome plain = run(args);
    // The second run has to start from the same files as the first, or its changes could not be
    // compared with those of `plain`.
    std::filesystem::remove(dir.pathOf("out.txt"));
    // From its own declaration on, the local `run` hides the fixture's method, hence the `this->`.
    const Outcome run = this->run(args, withDepfile("deps.d"));

    // Everything but the dependency file is as without the variable.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, plain.messages);
    // Starting from the plain run's changes and adding one entry makes the comparison fail on a
    // differing output as well as on a stray file.
    FileTree expected = plain.changes;
    // Inputs and include targets alike, each once and as it was opened (c.asm, without its
    // comma); one that could not be opened too, so that its coming makes the build run again.
    expected["deps.d"] =
        "out.txt: a.asm b.asm c.asm missing.asm d.asm\n"
        "a.asm:\n"
        "b.asm:\n"
        "c.asm:\n"
        "missing.asm:\n"
        "d.asm:\n";
    // The bare rules after the first one matter to make: a prerequisite that is absent and has no
    // rule would stop the build, while an empty rule lets it go on and rebuild.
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
    // In "deps.d my groups" the name ends at the first blank and the target is "my groups", whose
    // own blank is then escaped. In "deps.d " nothing follows the blank, so the -o path is used.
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
        // The assertion leaves the test before at() can be asked for an entry that is not there.
        // Files stay in place between cases, but each case has a different rule, so a leftover
        // deps.d cannot pass for a new one.
        ASSERT_EQ(run.changes.count("deps.d"), 1u);
        EXPECT_EQ(run.changes.at("deps.d"), target.rule + "a.asm:\n");
    }
}

TEST_F(DependencyFile, TakesANameWithBlanksWholeWhenTheTargetIsGivenApart) {
    dir.write("a.asm", ";***DT a\n");
    struct TargetCase {
        const char* name;
        std::vector<std::string> args;
        std::string target;
        std::string rule;
    };
    // In the last case "my deps.d" falls apart into the file "my" and the target "deps.d", and
    // that target wins over -oout.txt just as one given apart does.
    const TargetCase cases[] = {
        {"a target with blanks", {"a.asm"}, "my groups.txt", "my\\ groups.txt: a.asm\n"},
        {"wins over -o", {"-oout.txt", "a.asm"}, "all", "all: a.asm\n"},
        {"empty is none: split at the blank", {"-oout.txt", "a.asm"}, "", "deps.d: a.asm\n"},
    };
    for (const TargetCase& target : cases) {
        SCOPED_TRACE(target.name);
        const Outcome run =
            this->run(target.args, withDepfileAndTarget("my deps.d", target.target));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.messages, "");
        // Given apart from the target, the file's name is all of KALDREX_DEPFILE.
        const std::string file = target.target.empty() ? "my" : "my deps.d";
        ASSERT_EQ(run.changes.count(file), 1u) << "files: " << run.changes.size();
        EXPECT_EQ(run.changes.at(file), target.rule + "a.asm:\n");
        // The first two cases write the same name, so each has to start without it.
        std::filesystem::remove(dir.pathOf(file));
    }
}

TEST_F(DependencyFile, EscapesBlanksHashesDollarsAndColonsForMakeAndNinja) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "a Windows file name cannot hold a colon";
    }
    // An $include name ends at a blank: names with blanks come from the command line.
    writeFiles({
        {"with blank.asm", "$include x#1$.asm\n"},
        {"x#1$.asm", "$include (1):2.asm\n"},
        {"(1):2.asm", ";***DT deep\n"},
    });
    const Outcome run =
        this->run({"-oout.txt", "with blank.asm", "gone here.asm"}, withDepfile("deps.d"));
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.changes.count("deps.d"), 1u);
    // A blank, a hash and a colon get a backslash, a dollar sign is doubled, and parentheses stay
    // as they are: x#1$.asm becomes x\#1$$.asm. The nested includes come before the second input,
    // which is listed although it does not exist.
    EXPECT_EQ(run.changes.at("deps.d"),
              "out.txt: with\\ blank.asm x\\#1$$.asm (1)\\:2.asm gone\\ here.asm\n"
              "with\\ blank.asm:\n"
              "x\\#1$$.asm:\n"
              "(1)\\:2.asm:\n"
              "gone\\ here.asm:\n");
}

TEST_F(DependencyFile, ANameMakeOrNinjaCannotBeGivenEndsTheRunWithStatus8) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows file names hold none of these characters";
    }
    struct NameCase {
        std::string name;
        // True names the file in an $include of a.asm without creating it, so the open error comes
        // first; false creates it and passes it as an input, leaving the refusal as the only
        // message. A name with a line break could not stand in an $include line at all.
        bool asInclude;
    };
    const NameCase cases[] = {
        {"a;b.asm", true},   {"a|b.asm", false},  {"100%.asm", true}, {"a=b.asm", true},
        {"what?.asm", true}, {"lib(a.o)", true},  {"back\\", true},   {"tab\there", false},
        {"a\nb.asm", false}, {"~user.asm", true}, {".SILENT", true},  {"x\\#y", true},
    };
    for (const NameCase& bad : cases) {
        SCOPED_TRACE(bad.name);
        dir.write("deps.d", "old:\n");
        dir.write("a.asm", bad.asInclude ? "$include " + bad.name + "\n;***DT a\n" : ";***DT a\n");
        if (!bad.asInclude) {
            dir.write(bad.name, ";***DT b\n");
        }
        const std::vector<std::string> args = bad.asInclude
                                                  ? std::vector<std::string>{"a.asm"}
                                                  : std::vector<std::string>{"a.asm", bad.name};
        // There is no -o here, so the target has to come with the value; without "out" the run
        // would end earlier, for want of a target.
        const Outcome run = this->run(args, withDepfile("deps.d out"));
        EXPECT_EQ(run.exitStatus, 8);
        EXPECT_EQ(run.messages,
                  crlf((bad.asInclude ? "Unable to open file " + bad.name + "\n" : "") +
                       "Dependency file deps.d cannot name " + bad.name + "\n"));
        // The output is whole and the old rules stay, since the run fails anyway.
        EXPECT_EQ(run.changes, FileTree{});
        if (!bad.asInclude) {
            std::filesystem::remove(dir.pathOf(bad.name));
        }
    }
    // A target the readers cannot be given either.
    dir.write("a.asm", ";***DT a\n");
    // The old deps.d from the last round is still there, so the empty changes below also show that
    // a bad target does not replace it.
    const Outcome run = this->run({"a.asm"}, withDepfileAndTarget("deps.d", "out;rm"));
    EXPECT_EQ(run.exitStatus, 8);
    EXPECT_EQ(run.messages, crlf("Dependency file deps.d cannot name out;rm\n"));
    EXPECT_EQ(run.changes, FileTree{});
}

TEST_F(DependencyFile, OneThatWouldReplaceTheOutputOrAFileOfTheRunIsRefused) {
    writeFiles({
        {"a.asm", "$include b.asm\n$include missing.asm\n;***DT a\n"},
        {"b.asm", ";***DT b\n"},
    });
    struct ReplaceCase {
        std::string depfile;
        std::vector<std::string> args;
        // When not empty, standard output is redirected to this file, which makes it the output of
        // a run without -o.
        std::string stdoutPath;
    };
    // "./b.asm" is b.asm spelled another way, so comparing the words alone would not catch it.
    // missing.asm does not exist, yet it is refused too, because the run tried to open it.
    const ReplaceCase cases[] = {
        {"out.txt", {"-oout.txt", "a.asm"}, ""},     {"a.asm", {"-oout.txt", "a.asm"}, ""},
        {"b.asm", {"-oout.txt", "a.asm"}, ""},       {"./b.asm", {"-oout.txt", "a.asm"}, ""},
        {"missing.asm", {"-oout.txt", "a.asm"}, ""}, {"groups.txt", {"a.asm"}, "groups.txt"},
    };
    for (const ReplaceCase& replace : cases) {
        SCOPED_TRACE(replace.depfile);
        if (kWindowsBuild && !replace.stdoutPath.empty()) {
            continue;  // wine's standard handles have no file id to compare: see Output
        }
        RunSetup setup = withDepfile(replace.depfile + " target");
        setup.stdoutPath = replace.stdoutPath;
        const Outcome run = this->run(replace.args, setup);
        EXPECT_EQ(run.exitStatus, 8);
        EXPECT_EQ(run.messages, crlf("Unable to open file missing.asm\nDependency file " +
                                     replace.depfile + " is also the output or an input file.\n"));
        // The output is whole, and nothing else changed.
        const std::string output = replace.stdoutPath.empty() ? "out.txt" : replace.stdoutPath;
        // The group of b.asm comes first because its $include stands above the group in a.asm;
        // missing.asm adds only its message.
        EXPECT_EQ(run.changes, (FileTree{{output, crlf("\n;***DT b\n\n;***DT a\n")}}));
        std::filesystem::remove(dir.pathOf(output));
    }
}

TEST_F(DependencyFile, LeavesOutTheOutputWhenAnInputNamesIt) {
    dir.write("a.asm", "$include out.txt\n;***DT a\n");
    // out.txt does not exist when the command line is checked, so it is not rejected as an output
    // that is also an input. Listing it afterwards would make the target its own prerequisite.
    const Outcome run = this->run({"-a", "-oout.txt", "a.asm", "out.txt"}, withDepfile("deps.d"));
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.changes.count("deps.d"), 1u);
    EXPECT_EQ(run.changes.at("deps.d"), "out.txt: a.asm\na.asm:\n");
}

TEST_F(DependencyFile, ReplacesAnOldFileAndListsNothingWhenNothingWasRead) {
    dir.write("deps.d", "old: stale.asm\nstale.asm:\n");
    const Outcome run = this->run({"-oout.txt", "missing.asm"}, withDepfile("deps.d"));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, crlf("Unable to open file missing.asm\n"));
    // Nothing of the old rules is kept: stale.asm is gone. An input that could not be opened
    // leaves the output empty and the status 0, but is still listed.
    EXPECT_EQ(run.changes,
              (FileTree{{"out.txt", ""}, {"deps.d", "out.txt: missing.asm\nmissing.asm:\n"}}));
}

TEST_F(DependencyFile, OneThatCannotBeWrittenEndsTheRunWithStatus8) {
    dir.write("a.asm", ";***DT a\n");
    dir.makeDir("dir");
    // On Linux /dev/full can be opened but fails when written; the others are a directory, a path
    // whose parent is missing, and an empty name. That last value is " out": a target without a
    // file name is an error, unlike a wholly empty value.
    for (const std::string path : {"/dev/full", "dir", "no/such/dir/deps.d", ""}) {
        SCOPED_TRACE(path);
        // In the first round there is no out.txt yet; remove() then returns false and does not
        // throw.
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
    // A hundred names of 19 or 20 characters, each with a blank, come to about 2090 bytes in the
    // first rule alone, well past the limit of 1 KiB. The included files are empty, so the output
    // itself stays far below it.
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
    // An empty file holds no rules, whereas one cut off midway could end inside a name and give
    // make a wrong prerequisite.
    EXPECT_EQ(run.changes, (FileTree{{"deps.d", ""}}));
}

TEST_F(DependencyFile, NoTargetEndsTheRunBeforeAnythingIsOpened) {
    dir.write("a.asm", ";***DT a\n");
    const Outcome run = this->run({"-v", "a.asm"}, withDepfile("deps.d"));
    EXPECT_EQ(run.exitStatus, 8);
    // With -v an "Opening" line would appear if a.asm had been reached, so this single message
    // shows that the run ended before that.
    EXPECT_EQ(run.messages, crlf("No target for dependency file deps.d\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.changes, FileTree{});
}

TEST_F(DependencyFile, RunsThatEndBeforeReadingLeaveItAlone) {
    dir.write("a.asm", ";***DT a\n");
    dir.write("deps.d", "old:\n");
    dir.makeDir("dir");
    // The dependency file's value is valid throughout, so it is the command line that ends each
    // run: no words, a bad option, an -o without a path, no input, a directory as output, and an
    // output that is also the input.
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
        // The status is not the same for all: a run without words shows the usage and ends with 4,
        // the rejected ones with 8.
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_EQ(run.changes, FileTree{});
    }
}

TEST_F(DependencyFile, AnEmptyValueAsksForNone) {
    dir.write("a.asm", ";***DT a\n");
    // There is no -o and no target either, so a value that asked for a file would have failed
    // here; an empty one is treated like an unset variable.
    const Outcome run = this->run({"a.asm"}, withDepfile(""));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, "");
    EXPECT_EQ(run.out, crlf("\n;***DT a\n"));
    EXPECT_EQ(run.changes, FileTree{});
}

}  // namespace
}  // namespace kaldrex::e2e
