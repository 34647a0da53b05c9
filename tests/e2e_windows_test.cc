// SPDX-License-Identifier: MIT
// What only the Windows build meets: drive letters and backslashes, files other programs
// hold open, wide file names, long paths, words the C runtime could have expanded, and the
// exact CR LF of the standard streams.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

// Adds only a path spelling to KaldrexTest. The scratch directory, writeFiles() and run() with its
// checks come from there, so files are written by relative name and each test starts with none.
class Windows : public KaldrexTest {
   protected:
    // The scratch directory as the Windows build sees it: wine puts the root on Z:.
    std::string windowsPath(std::string_view name = {}) const {
        // With the scratch directory /tmp/x, the name "sub/a.asm" gives Z:\tmp\x\sub\a.asm; an
        // empty name gives the directory itself, without a trailing backslash.
        std::string path = "Z:" + dir.path();
        if (!name.empty()) {
            path += "/";
            path += name;
        }
        // Slashes inside `name` are turned too, so a caller can pass the same string it gave to
        // writeFiles().
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        return path;
    }
};

// stamped() has this group's g, v and line count built in; a change here needs the matching change
// there.
const std::string kGroup = ";***DT g\n; tp=@ v\n";

// What a run writes for one kGroup: an empty line first, the second line without its semicolon,
// and the name after the @. Line feeds are plain, so callers pass the result through crlf();
// several groups are expected by joining several results.
std::string stamped(std::string_view displayName) {
    return "\n;***DT g\n tp=@" + std::string(displayName) + ",2 v\n";
}

// `out` has plain line feeds. The path under test must be the last word of `args`, as failures are
// labelled with args.back().
struct PathCase {
    std::vector<std::string> args;
    std::string out;
};

TEST_F(Windows, DriveLettersAndBackslashesOpenAndNameTheFile) {
    // b.asm holds no group of its own, so whatever its cases print comes from c.asm.
    writeFiles(
        {{"sub/a.asm", kGroup}, {"sub/b.asm", "$include sub\\c.asm\n"}, {"sub/c.asm", kGroup}});
    const std::string absolute = windowsPath("sub/a.asm");
    // Without -p the stamp shows what follows the last backslash or colon; with -p it shows the
    // path as given. An included file goes by the words of its $include: sub\c.asm, found from the
    // run's directory and not from b.asm's.
    const std::vector<PathCase> cases = {
        {{"sub\\a.asm"}, stamped("a.asm")},
        {{absolute}, stamped("a.asm")},
        {{absolute + ","}, stamped("a.asm")},
        // A drive letter and colon right before the name: the current directory of Z:.
        {{"Z:sub\\a.asm"}, stamped("a.asm")},
        // Forward slashes are no separator, the drive's colon is.
        {{"Z:" + dir.path() + "/sub/a.asm"}, stamped(dir.path() + "/sub/a.asm")},
        {{"sub/a.asm"}, stamped("sub/a.asm")},
        {{"-p", "sub\\a.asm"}, stamped("sub\\a.asm")},
        {{"-p", absolute}, stamped(absolute)},
        {{"sub\\b.asm"}, stamped("c.asm")},
        {{"-p", "sub\\b.asm"}, stamped("sub\\c.asm")},
    };
    for (const PathCase& pathCase : cases) {
        // The local variable hides the method of the same name, hence this->.
        const Outcome run = this->run(pathCase.args);
        EXPECT_EQ(run.exitStatus, 0) << pathCase.args.back();
        EXPECT_EQ(run.messages, "") << pathCase.args.back();
        EXPECT_EQ(run.out, crlf(pathCase.out)) << pathCase.args.back();
        EXPECT_EQ(run.changes, FileTree{}) << pathCase.args.back();
    }
}

TEST_F(Windows, AFileAnotherProgramWritesCannotBeOpened) {
    writeFiles({{"held.asm", kGroup}, {"a.asm", kGroup}, {"inc.asm", "$include held.asm\n"}});
    // This holder shares both reading and writing, so a refusal comes from the sharing the tool
    // itself asks for, which leaves no room for a writer.
    HeldFile held = holdOpen(dir.path(), "write", "held.asm");

    // The refused input costs neither the exit status nor the next file; the summary counts a.asm
    // alone.
    const Outcome input = run({"-v", "held.asm", "a.asm"});
    EXPECT_EQ(input.exitStatus, 0);
    EXPECT_EQ(input.messages, crlf("Opening held.asm\nUnable to open file held.asm\n"
                                   "Opening a.asm\n" +
                                   summary(1, 0, 1)));
    EXPECT_EQ(input.out, crlf(stamped("a.asm")));

    const Outcome include = run({"inc.asm", "a.asm"});
    EXPECT_EQ(include.exitStatus, 0);
    EXPECT_EQ(include.messages, crlf("Unable to open file held.asm\n"));
    EXPECT_EQ(include.out, crlf(stamped("a.asm")));

    // Tries replacing, then appending. The empty changes show that the refused file was not
    // emptied first.
    for (const std::string mode : {"-oheld.asm", "-a"}) {
        std::vector<std::string> args = {mode};
        if (mode == "-a") {
            args.push_back("-oheld.asm");
        }
        args.push_back("a.asm");
        const Outcome output = run(args);
        EXPECT_EQ(output.exitStatus, 8) << mode;
        EXPECT_EQ(output.messages, crlf("Unable to open output file held.asm\n")) << mode;
        EXPECT_EQ(output.changes, FileTree{}) << mode;
    }
    // Had the holder lost the file early, the refusals above would have had another cause.
    EXPECT_TRUE(release(held));
}

TEST_F(Windows, AFileAnotherRunReadsCanBeReadButNotWritten) {
    writeFiles({{"in.asm", kGroup}});
    HeldFile held = holdOpen(dir.path(), "read", "in.asm");

    const Outcome input = run({"in.asm"});
    EXPECT_EQ(input.exitStatus, 0);
    EXPECT_EQ(input.messages, "");
    EXPECT_EQ(input.out, crlf(stamped("in.asm")));

    // Here the holder's sharing, reading only, is what refuses the writer. The same file is also
    // the input, yet nothing is reported about it: the run ends at the output.
    const Outcome output = run({"-a", "-oin.asm", "in.asm"});
    EXPECT_EQ(output.exitStatus, 8);
    EXPECT_EQ(output.messages, crlf("Unable to open output file in.asm\n"));
    EXPECT_EQ(output.changes, FileTree{});
    EXPECT_TRUE(release(held));
}

TEST_F(Windows, AnOutputFileIsNotOpenedAsAnInputOfTheSameRun) {
    writeFiles({{"a.asm", kGroup}, {"b.asm", "$include out.txt\n"}, {"out.txt", "old\n"}});
    // out.txt is reached twice, through b.asm's $include and as the last word, and is refused each
    // time. The summary still counts the $include statement, but only a.asm and b.asm as opened.
    const Outcome run = this->run({"-v", "-a", "-oout.txt", "a.asm", "b.asm", "out.txt"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, crlf("Appending to output file out.txt \nOpening a.asm\nOpening b.asm\n"
                                 "Opening out.txt\nUnable to open file out.txt\n"
                                 "Opening out.txt\nUnable to open file out.txt\n" +
                                 summary(2, 1, 1)));
    // The old line keeps its bare line feed; only what the run appends gets CR LF.
    EXPECT_EQ(run.changes, (FileTree{{"out.txt", "old\n" + crlf(stamped("a.asm"))}}));
}

TEST_F(Windows, WideFileNamesAreOpenedAndShownUnchanged) {
    // U+00FC, U+20AC and U+1F600: two, three and four bytes of UTF-8, the last a surrogate
    // pair in the wide name.
    const std::string name = "f\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.asm";
    const std::string output = "aus\xE2\x82\xAC.txt";
    writeFiles({{name, kGroup}, {"main.asm", "$include " + name + "\n"}});
    // The wide name is opened once through the $include and once as a word, giving two groups and,
    // with main.asm, three opened files. The missing last name shows that a failure message keeps
    // the bytes too.
    const Outcome run = this->run({"-v", "-o" + output, "main.asm", name, "n\xC3\xBC.asm"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, crlf("Replacing output file " + output + " \nOpening main.asm\n" +
                                 "Opening " + name + "\nOpening " + name + "\n" +
                                 "Opening n\xC3\xBC.asm\nUnable to open file n\xC3\xBC.asm\n" +
                                 summary(3, 1, 2)));
    EXPECT_EQ(run.changes, (FileTree{{output, crlf(stamped(name) + stamped(name))}}));
}

TEST_F(Windows, NoWildcardIsExpanded) {
    writeFiles({{"a.asm", kGroup}, {"b.asm", kGroup}});
    // Each pattern matches at least one existing file, so an expansion would show up as output
    // instead of the message naming the pattern itself.
    for (const std::string pattern : {"*.asm", "?.asm", "[ab].asm"}) {
        const Outcome run = this->run({pattern});
        EXPECT_EQ(run.exitStatus, 0) << pattern;
        EXPECT_EQ(run.messages, crlf("Unable to open file " + pattern + "\n")) << pattern;
        EXPECT_EQ(run.out, "") << pattern;
    }
}

TEST_F(Windows, PathsPastTheClassicLengthLimitOpen) {
    // Well past 260 characters relative to the scratch directory, and more so in full.
    std::string deep;
    // Twelve directories of 24 letters and a slash make 300 characters; "long.asm" brings the
    // relative path to 308, while each single name stays short.
    for (int level = 0; level < 12; ++level) {
        deep += std::string(24, static_cast<char>('a' + level)) + "/";
    }
    writeFiles({{deep + "long.asm", kGroup}});
    std::string backslashed = deep + "long.asm";
    for (char& c : backslashed) {
        c = c == '/' ? '\\' : c;
    }
    const std::string absolute = windowsPath(deep + "long.asm");
    const std::string output = windowsPath(deep + "out.txt");
    ASSERT_GT(backslashed.size(), 300u);

    // One file in three spellings, with an output path just as deep. The last spelling has only
    // forward slashes, so its stamp shows the whole path.
    const Outcome run = this->run({"-o" + output, backslashed, absolute, deep + "long.asm"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, "");
    EXPECT_EQ(run.changes,
              (FileTree{{deep + "out.txt", crlf(stamped("long.asm") + stamped("long.asm") +
                                                stamped(deep + "long.asm"))}}));
}

TEST_F(Windows, StandardStreamsGetExactlyOneCrPerLineFeed) {
    // Lines that end in LF, in CR LF, and in a lone CR before a CR LF (that CR is text).
    writeFiles({{"a.asm",
                 ";***DT lf\n; x\nend\n;***DT+ crlf\r\n;y\r\n;end\r\n"
                 ";***DT cr\r\r\n; z\r\r\n"}});
    // Calls runKaldrex() directly to keep the banner in result.err, which the last check needs.
    const RunResult result = runKaldrex(dir.path(), {"-v", "a.asm"});
    EXPECT_EQ(result.exitStatus, 0);
    // LF and CR LF input both come out as one CR LF, while the lone CR stays in front of it as
    // text. The last group has no end line and is closed by the end of the file.
    EXPECT_EQ(result.out,
              "\r\n;***DT lf\r\n x\r\n\r\n;***DT+ crlf\r\n;y\r\n\r\n;***DT cr\r\r\n z\r\r\n");
    std::string messages;
    ASSERT_TRUE(splitBanner(result.err, messages)) << result.err;
    EXPECT_EQ(messages,
              "Opening a.asm\r\n1 files opened successfully\r\n"
              "0 $include statements processed\r\n3 DT groups processed\r\n");
    // Searches the banner as well, which the comparison above leaves out; a line feed converted
    // twice would show here.
    EXPECT_EQ(result.err.find("\r\r"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kaldrex::e2e
