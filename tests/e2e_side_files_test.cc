// SPDX-License-Identifier: MIT
// The page and the document that KALDREX_HTML and KALDREX_JSON ask for: their exact bytes,
// the same at every thread count, written whole or not at all, and refused where they would
// replace the output or an input. Real browsers, validators and JSON readers look at them in
// tests/side_file_consumers_test.py.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "thread_count_comparison.h"

namespace kaldrex::e2e {
namespace {

// Runs the tool with a page, a JSON document or both requested through environment variables, and
// checks exit status, messages and the bytes left in a scratch directory. withSideFiles turns the
// two names into a RunSetup, the inherited run snapshots the directory before and after the tool,
// and Outcome::changes holds the difference. A file rewritten with the bytes it already had is
// missing from that difference, so tests that compare repeated runs remove files or use fresh
// names in between. The thread count test calls runKaldrex directly and compares the files through
// one joined string.
RunSetup withSideFiles(const std::string& html, const std::string& json,
                       std::vector<std::string> more = {}) {
    RunSetup setup;
    // runKaldrex passes this list on whole and drops only inherited duplicates, so `more` must not
    // itself name a variable that is added below.
    setup.environment = std::move(more);
    // An empty name adds no variable, so withSideFiles("", "") describes a plain run with just the
    // extras.
    if (!html.empty()) {
        setup.environment.push_back("KALDREX_HTML=" + html);
    }
    if (!json.empty()) {
        setup.environment.push_back("KALDREX_JSON=" + json);
    }
    return setup;
}

// The section of the page between <main> and </main>: the groups, without style or script.
std::string groupsOfPage(const std::string& page) {
    const std::size_t begin = page.find("<main id=\"groups\">\n");
    const std::size_t end = page.find("</main>");
    // A fixed text makes the caller's comparison fail readably, where substr would throw on a
    // missing opening tag.
    if (begin == std::string::npos || end == std::string::npos) {
        return "no groups in the page";
    }
    return page.substr(begin, end - begin);
}

// writeMixedTree runs only when a test calls it, so tests with inputs of their own are not
// affected by its files.
class SideFiles : public KaldrexTest {
   protected:
    // CR LF lines, markup characters, a stray byte, a lone CR, a slash-star group in a
    // subdirectory, a file that is missing and one that is already open.
    void writeMixedTree() const {
        dir.makeDir("sub");
        writeFiles({
            {"a.asm",
             ";***DT A & <b>\r\n; tp=@ one\r\n; x\xffy\r\r\n\r\n$include sub/b.asm\r\n"
             "$include gone.asm\r\n$include a.asm\r\n"},
            {"sub/b.asm", "/***DT B \"q\"\n * tp = @, two\n */\n"},
        });
    }
};

// A plain run supplies the reference output and messages, and the run with the document must match
// both before the document itself is compared byte for byte.
TEST_F(SideFiles, TheDocumentHoldsEveryGroupStampAndProblemInOutputOrder) {
    writeMixedTree();
    const std::vector<std::string> args = {"-oout.txt", "a.asm"};
    const Outcome plain = run(args, withSideFiles("", "", {"KALDREX_WARNINGS=1"}));
    // Without this the second run would write the same bytes again, out.txt would not count as
    // changed, and changes.at("out.txt") would throw.
    std::filesystem::remove(dir.pathOf("out.txt"));
    // The local variable hides the member function from here on, even in its own initializer, so
    // the call needs this->.
    const Outcome run = this->run(args, withSideFiles("", "run.json", {"KALDREX_WARNINGS=1"}));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.messages, plain.messages);
    ASSERT_EQ(run.changes.count("run.json"), 1u);
    EXPECT_EQ(run.changes.at("out.txt"), plain.changes.at("out.txt"));
    // The two opened files are a.asm and sub/b.asm; gone.asm alone counts as not opened, while the
    // recursive include is only a problem and a warning. Groups are numbered from 0. Column counts
    // the body's characters through the @: " tp=@" gives 5 and " tp = @" gives 7. The line with
    // the stray byte is no valid UTF-8, so it also carries its bytes in hex: 20 78 ff 79 0d.
    EXPECT_EQ(
        run.changes.at("run.json"),
        "{\n"
        "  \"format\": \"kaldrex-groups\",\n"
        "  \"version\": 1,\n"
        "  \"counters\": {\"filesOpened\": 2, \"includeStatements\": 3, \"groups\": 2, "
        "\"filesNotOpened\": 1, \"warnings\": 2},\n"
        "  \"problems\": [\n"
        "    {\"kind\": \"not-opened\", \"displayName\": \"a.asm\", \"line\": 6, \"message\": "
        "\"Unable to open file gone.asm\"},\n"
        "    {\"kind\": \"warning\", \"displayName\": \"a.asm\", \"line\": 6, \"message\": "
        "\"cannot open 'gone.asm'\"},\n"
        "    {\"kind\": \"recursive-include\", \"displayName\": \"a.asm\", \"line\": 7, "
        "\"message\": \"Skipping recursive $include of a.asm\"},\n"
        "    {\"kind\": \"warning\", \"displayName\": \"a.asm\", \"line\": 7, \"message\": "
        "\"recursive $include of 'a.asm' skipped\"}\n"
        "  ],\n"
        "  \"groups\": [\n"
        "    {\"header\": \";***DT A & <b>\", \"path\": \"a.asm\", \"displayName\": \"a.asm\", "
        "\"line\": 1, \"depth\": 1, \"body\": [\" tp=@a.asm,2 one\", {\"text\": \" "
        "x\xEF\xBF\xBDy\\u000d\", \"hex\": \"2078ff790d\"}], \"endsWithLineFeed\": true},\n"
        "    {\"header\": \";***DT B \\\"q\\\"\", \"path\": \"sub/b.asm\", \"displayName\": "
        "\"sub/b.asm\", \"line\": 1, \"depth\": 2, \"body\": [\" tp = @sub/b.asm,2, two\"], "
        "\"endsWithLineFeed\": true}\n"
        "  ],\n"
        "  \"stamps\": [\n"
        "    {\"value\": \"a.asm,2\", \"displayName\": \"a.asm\", \"line\": 2, \"group\": 0, "
        "\"groupLine\": 1, \"column\": 5},\n"
        "    {\"value\": \"sub/b.asm,2\", \"displayName\": \"sub/b.asm\", \"line\": 2, "
        "\"group\": 1, \"groupLine\": 1, \"column\": 7}\n"
        "  ]\n"
        "}\n");
    // A replaced output file is read back once written; an output appended to, or on
    // standard output, is kept as it goes out: the same document all three ways.
    dir.write("old.txt", "old text\n");
    const std::vector<std::vector<std::string>> otherOutputs = {{"-a", "-oold.txt", "a.asm"},
                                                                {"a.asm"}};
    for (const std::vector<std::string>& other : otherOutputs) {
        SCOPED_TRACE(other.front());
        // The second pass has to create kept.json anew, since an identical rewrite would not show
        // up among the changes.
        std::filesystem::remove(dir.pathOf("kept.json"));
        const Outcome kept =
            this->run(other, withSideFiles("", "kept.json", {"KALDREX_WARNINGS=1"}));
        ASSERT_EQ(kept.changes.count("kept.json"), 1u);
        // The three runs can share one expected document because it names inputs and stamps but
        // not the output.
        EXPECT_EQ(kept.changes.at("kept.json"), run.changes.at("run.json"));
    }
}

// A file whose first read fails has read no line to stand at: its problem stands at the
// $include that opened it, as one that could not be opened does.
TEST_F(SideFiles, AReadThatFailsAtOnceStandsAtTheIncludeThatOpenedIt) {
    // Opening this file succeeds, but a read at offset 0 fails because nothing is mapped at
    // address zero. Systems without it skip the test.
    if (!std::filesystem::exists("/proc/self/mem")) {
        GTEST_SKIP() << "needs a file that opens and cannot be read";
    }
    dir.write("a.asm", ";***DT a\n; tp=@ x\n\n$include /proc/self/mem\n");
    const Outcome run = this->run({"-oout.txt", "a.asm"}, withSideFiles("", "run.json"));
    EXPECT_EQ(run.messages, crlf("Error reading file /proc/self/mem\n"));
    // A missing document becomes an empty string, so the search below fails with a message instead
    // of at() throwing.
    const std::string document = run.changes.count("run.json") ? run.changes.at("run.json") : "";
    EXPECT_NE(document.find("{\"kind\": \"read-error\", \"displayName\": \"a.asm\", \"line\": 4, "
                            "\"message\": \"Error reading file /proc/self/mem\"}"),
              std::string::npos)
        << document;
}

// The groups are compared exactly, while the contents list, the counters and the problems are
// looked up as fragments, so other parts of the page can change without touching this test.
TEST_F(SideFiles, ThePageShowsEachGroupsLinesWithItsStampsLinked) {
    writeMixedTree();
    const Outcome run = this->run({"-oout.txt", "a.asm"}, withSideFiles("page.html", ""));
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.changes.count("page.html"), 1u);
    const std::string& page = run.changes.at("page.html");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n", 0), 0u);
    // Sections follow output order, g1 then g2. Header links lead to the header's line and stamp
    // links to the stamp's line, here 1 and 2. Markup characters are escaped, and the two bytes
    // that cannot be shown become \xFF and \x0D in spans.
    EXPECT_EQ(groupsOfPage(page),
              "<main id=\"groups\">\n"
              "<div class=c style=\"contain-intrinsic-size:auto 163px\">\n"
              "<section id=g1><a class=h href=a.asm#L1>;***DT A &amp; &lt;b&gt;</a>\n"
              " tp=@<a href=a.asm#L2>a.asm,2</a> one\n"
              " x<span class=b>\\xFF</span>y<span class=b>\\x0D</span>\n"
              "</section>\n"
              "<section id=g2><a class=h href=sub/b.asm#L1>;***DT B &quot;q&quot;</a>\n"
              " tp = @<a href=sub/b.asm#L2>sub/b.asm,2</a>, two\n</section>\n"
              "</div>\n");
    // The contents nest the included file's group inside the entry of the file around it.
    EXPECT_NE(page.find("<div class=c style=\"contain-intrinsic-size:auto 43px\">"
                        "<ol><li><a href=#g1>;***DT A &amp; &lt;b&gt; <i>a.asm:1</i></a>"
                        "<ol><li><a href=#g2>;***DT B &quot;q&quot; <i>sub/b.asm:1</i></a>"
                        "</ol></ol></div>"),
              std::string::npos);
    // Counters and problems stand outside the main element, so groupsOfPage would cut them off and
    // the whole page is searched.
    EXPECT_NE(page.find("<dt>Files not opened</dt><dd>1</dd>"), std::string::npos);
    EXPECT_NE(page.find("<li><span class=\"where\">a.asm:6</span> Unable to open file gone.asm"),
              std::string::npos);
}

TEST_F(SideFiles, LinksFollowTheSourceUrlTemplateOrLeadFromThePagesDirectory) {
    writeMixedTree();
    dir.makeDir("pages");
    struct LinkCase {
        const char* name;
        std::vector<std::string> environment;
        const char* page;
        const char* stampLink;
    };
    const LinkCase cases[] = {
        {"a page in a directory of its own", {}, "pages/p.html", "href=../sub/b.asm#L2"},
        {"a template",
         {"KALDREX_HTML_SOURCE_URL=https://git.example.org/fw/blob/main/{path}?a=1&b#L{line}"},
         "p.html",
         "href=\"https://git.example.org/fw/blob/main/sub/b.asm?a=1&amp;b#L2\""},
    };
    for (const LinkCase& link : cases) {
        SCOPED_TRACE(link.name);
        const Outcome run =
            this->run({"-oout.txt", "a.asm"}, withSideFiles(link.page, "", link.environment));
        EXPECT_EQ(run.exitStatus, 0);
        ASSERT_EQ(run.changes.count(link.page), 1u);
        // Joining the stamp's text to the link tells it from the header's link to the same file,
        // which ends in #L1.
        EXPECT_NE(run.changes.at(link.page).find(std::string(link.stampLink) + ">sub/b.asm,2</a>"),
                  std::string::npos);
    }
}

// No -o is given, so the output goes to standard output and the plain run must leave the directory
// untouched.
TEST_F(SideFiles, WithNeitherVariableNothingChangesAndWithThemOnlyTheirFilesAreAdded) {
    writeMixedTree();
    const std::vector<std::string> args = {"-v", "a.asm"};
    const Outcome plain = run(args);
    const Outcome both = run(args, withSideFiles("p.html", "p.json"));
    EXPECT_EQ(both.exitStatus, plain.exitStatus);
    EXPECT_EQ(both.out, plain.out);
    EXPECT_EQ(both.messages, plain.messages);
    EXPECT_EQ(plain.changes, FileTree{});
    // Both checks are needed: the size alone would accept two files of other names, and the counts
    // alone would accept a third file beside them.
    EXPECT_EQ(both.changes.size(), 2u);
    EXPECT_EQ(both.changes.count("p.html") + both.changes.count("p.json"), 2u);
}

TEST_F(SideFiles, AreTheSameAtEveryThreadCount) {
    // Enough files and includes for the workers to scan ahead and splice, and a file big
    // enough to be cut into parts.
    dir.makeDir("lib");
    std::string root;
    for (int file = 0; file < 24; ++file) {
        const std::string name = "lib/m" + std::to_string(file) + ".asm";
        std::string text;
        for (int group = 0; group < 40; ++group) {
            text += ";***DT m" + std::to_string(file) + " g" + std::to_string(group) + "\n";
            text += "; tp=@ a\n; plain\n;tp = @, b\n\n";
        }
        // Files form chains of three: m0 includes m1, m1 includes m2, and m2 stops. The root
        // includes only the heads m0, m3 and so on up to m21, so each file is reached once.
        if (file + 1 < 24 && file % 3 != 2) {
            text += "$include lib/m" + std::to_string(file + 1) + ".asm\n";
        }
        // Each of the 24 files also names a missing one, so the problems have to come out in the
        // same order whichever worker meets them first.
        text += "$include lib/none" + std::to_string(file) + ".asm\n";
        dir.write(name, text);
        if (file % 3 == 0) {
            root += "$include " + name + "\n";
        }
    }
    std::string big;
    // The text grows past 9 MiB, and since its size so far goes into each header, no two headers
    // are alike.
    while (big.size() < (std::size_t{9} << 20)) {
        big += ";***DT big " + std::to_string(big.size()) + "\n; tp=@ x\n; y\n\n";
        big += std::string(200, ' ') + "filler\n";
    }
    dir.write("big.asm", big);
    dir.write("root.asm", root + "$include big.asm\n");
    expectSameAsOneThread([&](unsigned threads) {
        RunSetup setup =
            withSideFiles("p.html", "p.json", {"KALDREX_JOBS=" + std::to_string(threads)});
        RunResult result = runKaldrex(dir.path(), {"-oout.txt", "root.asm"}, setup);
        // With -o the tool's standard output is free to carry the three files, so one comparison
        // covers them all. The marker lines show which file a difference lies in.
        result.out = readWhole(dir.pathOf("out.txt")) + "\n--- page\n" +
                     readWhole(dir.pathOf("p.html")) + "\n--- document\n" +
                     readWhole(dir.pathOf("p.json"));
        return result;
    });
}

TEST_F(SideFiles, AFailedRunLeavesTheOldFilesAsTheyWere) {
    dir.write("a.asm", ";***DT a\n; tp=@ x\n");
    dir.makeDir("dir");
    dir.write("p.html", "old page");
    dir.write("p.json", "old document");
    struct FailureCase {
        const char* name;
        std::vector<std::string> args;
        std::string html;
        std::string messages;
    };
    // One name is an existing directory and the other lies in a directory that does not exist,
    // which the tool must not create.
    std::vector<FailureCase> cases = {
        {"a page that cannot be written", {"a.asm"}, "dir", "Error writing HTML file dir\n"},
        {"a page in a missing directory",
         {"a.asm"},
         "no/such/p.html",
         "Error writing HTML file no/such/p.html\n"},
    };
    // /dev/full opens normally and then fails writes for lack of space, so the failure comes while
    // output is being written.
    if (!kWindowsBuild) {
        cases.push_back({"an output that cannot be written",
                         {"-o/dev/full", "a.asm"},
                         "p.html",
                         "Error writing output file /dev/full\n"});
    }
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        const Outcome run = this->run(failure.args, withSideFiles(failure.html, "p.json"));
        EXPECT_EQ(run.exitStatus, 8);
        EXPECT_EQ(run.messages, crlf(failure.messages));
        // The document was written only where the output was; nothing is left half-way.
        FileTree changes = run.changes;
        changes.erase("p.json");
        // An empty difference also rules out a temporary file left beside the targets, since a new
        // name would appear in it.
        EXPECT_EQ(changes, FileTree{});
        EXPECT_EQ(readWhole(dir.pathOf("p.html")), "old page");
        // Restores the old document, so the next case starts from the same directory whether or
        // not this one replaced it.
        dir.write("p.json", "old document");
    }
}

// A side file named by a symbolic link replaces the file the link leads to, and one that
// names a device is written to it: the link and the device stay what they were.
TEST_F(SideFiles, KeepTheLinksAndDevicesTheyAreNamedBy) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "links and devices of POSIX";
    }
    writeFiles({{"a.asm", ";***DT a\n; tp=@ x\n"}, {"old.html", "old page"}});
    // A relative link target is resolved from the link's own directory, so these names point
    // inside the scratch directory.
    std::filesystem::create_symlink("old.html", dir.pathOf("page.html"));
    // made.json does not exist yet: the run has to create the file this dangling link leads to.
    std::filesystem::create_symlink("made.json", dir.pathOf("document.json"));
    std::filesystem::create_symlink("/dev/null", dir.pathOf("null.json"));
    // Reference bytes written under ordinary names. p.html lies in the same directory as
    // page.html, so the relative links in both pages agree.
    const Outcome alone = this->run({"-oalone.txt", "a.asm"}, withSideFiles("p.html", "p.json"));
    for (const char* json : {"document.json", "null.json"}) {
        SCOPED_TRACE(json);
        const Outcome run = this->run({"-oout.txt", "a.asm"}, withSideFiles("page.html", json));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.messages, "");
        for (const char* link : {"page.html", "document.json", "null.json"}) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.pathOf(link))) << link;
        }
        EXPECT_EQ(readWhole(dir.pathOf("old.html")), alone.changes.at("p.html"));
        // The bytes are compared only in the pass that names document.json; in the other pass both
        // sides are empty.
        EXPECT_EQ(std::string(json) == "document.json" ? readWhole(dir.pathOf("made.json")) : "",
                  std::string(json) == "document.json" ? alone.changes.at("p.json") : "");
        // The snapshot reads through links and /dev/null reads as empty, so null.json appears here
        // only if it was replaced by a file with contents.
        EXPECT_EQ(run.changes.count("null.json") + run.changes.count("null.json.kaldrex-new") +
                      run.changes.count("old.html.kaldrex-new"),
                  0u);
    }
}

TEST_F(SideFiles, AreRefusedWhereTheyWouldReplaceTheOutputOrAnInput) {
    // b.asm is deliberately not written, so the include fails and its name is still an input that
    // a side file must not take.
    writeFiles({{"a.asm", ";***DT a\n\n$include b.asm\n"},
                {"out.txt", "old output"},
                {"same", "old side file"}});
    struct RefusedCase {
        const char* name;
        std::string html;
        std::string json;
        std::string messages;
    };
    // The first three refusals follow the message about b.asm, so they come after the includes
    // were tried. The two clashes between page and document show no such message. The last case
    // proves that files are compared and not spellings: ./same is same.
    const RefusedCase cases[] = {
        {"the page is the output", "out.txt", "",
         "Unable to open file b.asm\nHTML file out.txt is also the output or an input file.\n"},
        {"the page is an input", "a.asm", "",
         "Unable to open file b.asm\nHTML file a.asm is also the output or an input file.\n"},
        {"the document names a missing include", "", "b.asm",
         "Unable to open file b.asm\nJSON file b.asm is also the output or an input file.\n"},
        {"the same path for both", "same", "same", "JSON file same is also the HTML file.\n"},
        {"one file by two names", "same", "./same", "JSON file ./same is also the HTML file.\n"},
    };
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.name);
        const Outcome run =
            this->run({"-oout.txt", "a.asm"}, withSideFiles(refused.html, refused.json));
        EXPECT_EQ(run.exitStatus, 8);
        EXPECT_EQ(run.messages, crlf(refused.messages));
        // out.txt is not among these names, because whether a refused side file leaves the output
        // replaced is not checked here.
        EXPECT_EQ(
            run.changes.count("a.asm") + run.changes.count("b.asm") + run.changes.count("same"),
            0u);
        EXPECT_EQ(readWhole(dir.pathOf("a.asm")), ";***DT a\n\n$include b.asm\n");
    }
}

}  // namespace
}  // namespace kaldrex::e2e
