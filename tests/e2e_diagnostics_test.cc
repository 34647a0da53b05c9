// SPDX-License-Identifier: MIT
// KALDREX_WARNINGS, KALDREX_STRICT and KALDREX_QUIET end to end: each warning where the scan
// meets it (and the look-alikes that must stay silent), the strict exit status and its last
// line, the quiet run without a banner, and what each does to the others and to -v.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

// Words for the environment of a run, in the form NAME=value. Cases about other spellings or
// refused values write their own words instead.
constexpr const char* kWarningsOn = "KALDREX_WARNINGS=1";
constexpr const char* kStrictOn = "KALDREX_STRICT=1";
constexpr const char* kQuietOn = "KALDREX_QUIET=1";

// The warning texts begin with the colon that follows the place and end with the line feed, so one
// text fits behind `a.asm:3` as well as behind `main.asm(5)`.
const std::string kUsedUpInclude =
    ": warning: $include only ends the group above and is not followed\n";
const std::string kUsedUpHeader =
    ": warning: group header only ends the group above and opens no group\n";
// Known only once the file has ended, yet reported at the line of the group's header, so it can
// follow a warning with a higher line number.
const std::string kNoSemicolonEnd =
    ": warning: no ';end' ends this group before the end of the file\n";
const std::string kNoSlashStarEnd =
    ": warning: no '/*end*/' ends this group before the end of the file\n";
const std::string kNotSemicolonEnd =
    ": warning: not an end marker: this group ends only at ';end' at the start of a line\n";
const std::string kNotSlashStarEnd =
    ": warning: not an end marker: this group ends only at '/*end*/' at the start of a line\n";
const std::string kNotInclude =
    ": warning: not an $include: that takes '$include ' at the start of a line\n";
const std::string kNotHeader =
    ": warning: not a group header: that takes ';***DT' or '/***DT' at the start of a line\n";
// The first `tp` counts even inside another word: in `;output tp=@ x` it is the end of `output`,
// which leaves the real assignment unstamped.
const std::string kUnstamped =
    ": warning: tp=@ not stamped: only the first 'tp' of a line counts\n";

// "NAME:LINE" and a warning's text.
std::string at(const std::string& name, unsigned line, const std::string& warning) {
    // The text brings its own colon and line feed: `at("a.asm", 3, kUsedUpInclude)` starts with
    // `a.asm:3: warning: ` and is one finished line.
    return name + ":" + std::to_string(line) + warning;
}

// The messages less every warning line: what the same run writes with warnings off.
std::string withoutWarnings(const std::string& messages) {
    std::string kept;
    std::size_t start = 0;
    while (start < messages.size()) {
        const std::size_t end = messages.find('\n', start);
        // A last line without a line feed runs to the end of the text, which also ends the loop.
        // Otherwise the line feed stays with its line, so the kept lines join up unchanged.
        const std::size_t next = end == std::string::npos ? messages.size() : end + 1;
        const std::string line = messages.substr(start, next - start);
        // Only lines holding this mark go. `Unable to open file` and `Skipping recursive $include`
        // lines stay, because a run without warnings writes them too.
        if (line.find(": warning: ") == std::string::npos) {
            kept += line;
        }
        start = next;
    }
    return kept;
}

// One set of files and one command line, run twice by `expectRuns`. `messages` is written for the
// run with warnings on; the expectation for the other run is derived from it, so a case states its
// messages once.
struct WarningCase {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string messages;  // with warnings on, plain line feeds
    std::string out;
};

class Warnings : public KaldrexTest {
   protected:
    // Each case runs with warnings on and off: the warnings are extra lines, and nothing
    // else of the run changes. Its files are removed after it.
    void expectRuns(const std::vector<WarningCase>& cases) {
        for (const WarningCase& warning : cases) {
            SCOPED_TRACE(warning.name);
            writeFiles(warning.files);
            RunSetup on;
            on.environment = {kWarningsOn};
            const Outcome warned = run(warning.args, on);
            // Warnings alone leave the status at 0; it takes KALDREX_STRICT as well to turn them
            // into 1.
            EXPECT_EQ(warned.exitStatus, 0);
            EXPECT_EQ(warned.messages, messagesAsWritten(warning.messages));
            EXPECT_EQ(warned.out, crlf(warning.out));
            // The same files and arguments without the switch. The expected output is the same
            // text as above, which shows that looking for near misses does not alter what the scan
            // extracts.
            const Outcome plain = run(warning.args);
            EXPECT_EQ(plain.exitStatus, 0);
            EXPECT_EQ(plain.messages, crlf(withoutWarnings(warning.messages)));
            EXPECT_EQ(plain.out, crlf(warning.out));
            // The cases share one directory and reuse names such as `b.inc`. A file left behind
            // could be opened by a later case that expects it to be missing. Only files are named
            // here, so a directory such as `sub` may stay.
            for (const auto& file : warning.files) {
                std::filesystem::remove(dir.pathOf(file.first));
            }
        }
    }
};

TEST_F(Warnings, MarkupUsedUpAsTheEndOfAnImplicitEndGroup) {
    expectRuns({
        {"an $include right below the group; after an empty line it is followed",
         {{"a.asm", ";***DT a\n;body\n$include b.inc\n;***DT c\n;tail\n\n$include b.inc\n"},
          {"b.inc", ";***DT b\n"}},
         {"a.asm"},
         at("a.asm", 3, kUsedUpInclude),
         "\n;***DT a\nbody\n\n;***DT c\ntail\n\n;***DT b\n"},
        {"a slash-star header ends a semicolon group; headers that continue a group do not",
         {{"a.asm", ";***DT a\n;***DT b\n/***DT c\n/***DT d\n * x\n;***DT e\n/***DT f\n"}},
         {"a.asm"},
         at("a.asm", 3, kUsedUpHeader),
         "\n;***DT a\n***DT b\n\n;***DT d\n x\n**DT e\n**DT f\n"},
        {"with -n an $include there is an ordinary line; a header still warns",
         {{"a.asm", ";***DT a\n;b\n$include b.inc\n;***DT c\n;d\n/***DT e\n"}},
         {"-n", "a.asm"},
         at("a.asm", 6, kUsedUpHeader),
         "\n;***DT a\nb\n\n;***DT c\nd\n"},
        {"in an included file, with its own name and line numbers",
         {{"a.asm", "one\n$include b.inc\n"},
          {"b.inc", ";***DT+ x\n;end\n/***DT b\n$include a.asm\n"}},
         {"a.asm"},
         at("b.inc", 4, kUsedUpInclude),
         "\n;***DT+ x\n\n;***DT b\n"},
    });
}

TEST_F(Warnings, ExplicitEndGroupOpenAtTheEndOfItsFile) {
    expectRuns({
        {"both styles, named at the header, the included file's first",
         {{"a.asm", "$include b.inc\n/***DT+ a\ntext\n"}, {"b.inc", "one\n;***DT+ b\nbody\n"}},
         {"a.asm"},
         at("b.inc", 2, kNoSemicolonEnd) + at("a.asm", 2, kNoSlashStarEnd),
         "\n;***DT+ b\nbody\n\n;***DT+ a\ntext\n"},
        {"closed groups, and an implicit-end group open at the end, are no warning",
         {{"a.asm", ";***DT+ a\nx\n;end\n/***DT+ b\ny\n/*end*/\n;***DT c\n;z"}},
         {"a.asm"},
         "",
         "\n;***DT+ a\nx\n\n;***DT+ b\ny\n\n;***DT c\nz"},
    });
}

TEST_F(Warnings, NearMissesOfTheEndMarker) {
    expectRuns({
        {"case, blanks before and inside, the other style's marker",
         {{"a.asm",
           ";***DT+ a\n;END\n; end\n  ;end\n/*end*/\n;endif\n"
           "/***DT+ b\n/* end */\n/*END*/\n;end\n/*end*/\n"}},
         {"a.asm"},
         at("a.asm", 2, kNotSemicolonEnd) + at("a.asm", 3, kNotSemicolonEnd) +
             at("a.asm", 4, kNotSemicolonEnd) + at("a.asm", 5, kNotSemicolonEnd) +
             at("a.asm", 8, kNotSlashStarEnd) + at("a.asm", 9, kNotSlashStarEnd) +
             at("a.asm", 10, kNotSlashStarEnd),
         "\n;***DT+ a\n;END\n; end\n  ;end\n/*end*/\n\n;***DT+ b\n/* end */\n/*END*/\n;end\n"},
        {"outside groups and in implicit-end groups no end marker is due",
         {{"a.asm", ";END\n/* end */\n;***DT a\n;END\n; end\n"}},
         {"a.asm"},
         "",
         "\n;***DT a\nEND\n end\n"},
        {"words that merely begin with end",
         {{"a.asm", ";***DT+ a\n; endpoint = 3\n;e nd\n/* appendix */\n;end\n"}},
         {"a.asm"},
         "",
         "\n;***DT+ a\n; endpoint = 3\n;e nd\n/* appendix */\n"},
    });
}

TEST_F(Warnings, NearMissesOfIncludesAndHeadersOutsideGroups) {
    const std::string longLine(255, 'x');
    expectRuns({
        {"case, a tab, blanks before, stars and blanks",
         {{"a.asm",
           "$INCLUDE b.inc\n$include\tb.inc\n  $include b.inc\n;***dt a\n  ;***DT b\n"
           "/** DT c\n;****DT d\n$include b.inc\n"},
          {"b.inc", ";***Dt\n"}},
         {"a.asm"},
         at("a.asm", 1, kNotInclude) + at("a.asm", 2, kNotInclude) + at("a.asm", 3, kNotInclude) +
             at("a.asm", 4, kNotHeader) + at("a.asm", 5, kNotHeader) + at("a.asm", 6, kNotHeader) +
             at("a.asm", 7, kNotHeader) + at("b.inc", 1, kNotHeader),
         ""},
        {"with -n only the header near misses",
         {{"a.asm", "$INCLUDE b.inc\n;***Dt x\n"}},
         {"-n", "a.asm"},
         at("a.asm", 2, kNotHeader),
         ""},
        {"look-alikes that real sources are full of",
         {{"a.asm",
           "#include <x.h>\n;*****************\n/** DTrace probe */\n$includes x\n$include\n"
           ";* dt\n/* DT */\nmov ax, 1 ; $INCLUDE x\n"}},
         {"a.asm"},
         "",
         ""},
        {"inside an explicit-end group they are body lines",
         {{"a.asm", ";***DT+ a\n$INCLUDE b\n;***dt\n;end\n"}},
         {"a.asm"},
         "",
         "\n;***DT+ a\n$INCLUDE b\n;***dt\n"},
        {"the second piece of a long line, and the line numbers after it",
         {{"a.asm", longLine + "$INCLUDE b\ny\n;***dt\n;***DT z\n;tp=@ q\n"}},
         {"a.asm"},
         at("a.asm", 2, kNotInclude) + at("a.asm", 4, kNotHeader),
         "\n;***DT z\ntp=@a.asm,6 q\n"},
        {"lines ending in CR LF",
         {{"a.asm", "\r\n$INCLUDE b\r\n;***DT+ a\r\n;END\r\n;end\r\n"}},
         {"a.asm"},
         at("a.asm", 2, kNotInclude) + at("a.asm", 4, kNotSemicolonEnd),
         "\n;***DT+ a\n;END\n"},
    });
}

TEST_F(Warnings, IncludesThatCannotBeOpenedAtTheirStatement) {
    expectRuns({
        {"in the input and in an included file; a missing input has no statement",
         {{"main.asm", "; top\n$include util.inc\n$include x.inc\n$include x.inc,\n$include \n"},
          {"util.inc", "\n$include y.inc\n"}},
         {"-v", "main.asm", "missing.asm"},
         "Opening main.asm\nOpening util.inc\nOpening y.inc\nUnable to open file y.inc\n" +
             at("util.inc", 2, ": warning: cannot open 'y.inc'\n") +
             "Opening x.inc\nUnable to open file x.inc\n" +
             at("main.asm", 3, ": warning: cannot open 'x.inc'\n") +
             "Opening x.inc\nUnable to open file x.inc\n" +
             at("main.asm", 4, ": warning: cannot open 'x.inc'\n") +
             "Opening \nUnable to open file \n" + at("main.asm", 5, ": warning: cannot open ''\n") +
             "Opening missing.asm\nUnable to open file missing.asm\n" + summary(2, 5, 0),
         ""},
        {"a recursive $include",
         {{"a.asm", ";***DT a\n\n$include b.asm\n"}, {"b.asm", "\n$include a.asm\n"}},
         {"a.asm"},
         "Skipping recursive $include of a.asm\n" +
             at("b.asm", 2, ": warning: recursive $include of 'a.asm' skipped\n"),
         "\n;***DT a\n"},
        // Files this big are scanned as tasks of their own with several threads: the
        // recursive a.asm is then met by a scan that begins with it.
        {"a recursive $include of big files",
         {{"a.asm", "$include b.inc\n" + std::string(16 * 1024, '\n')},
          {"b.inc", "$include a.asm\n" + std::string(16 * 1024, '\n')}},
         {"a.asm"},
         "Skipping recursive $include of a.asm\n" +
             at("b.inc", 1, ": warning: recursive $include of 'a.asm' skipped\n"),
         ""},
        {"a directory named by an $include",
         {{"a.asm", "$include sub\n"}, {"sub/x", ""}},
         {"a.asm"},
         "Unable to open file sub\n" + at("a.asm", 1, ": warning: cannot open 'sub'\n"),
         ""},
    });
}

TEST_F(Warnings, TpAssignmentsAfterTheFirstStayUnstamped) {
    expectRuns({
        {"after a stamp, after a first tp that is no assignment, in an explicit-end group",
         {{"a.asm",
           ";***DT a tp=@ h tp=@ h\n;tp=@ x tp=@ y\n;output tp=@ x\n;tp=@ x tp=y\n;tp=@ x\n"
           "\n/***DT+ b\ntp=@, tp = @ z\n/*end*/\n"}},
         {"a.asm"},
         at("a.asm", 2, kUnstamped) + at("a.asm", 3, kUnstamped) + at("a.asm", 8, kUnstamped),
         "\n;***DT a tp=@ h tp=@ h\ntp=@a.asm,2 x tp=@ y\noutput tp=@ x\ntp=@a.asm,4 x tp=y\n"
         "tp=@a.asm,5 x\n\n;***DT+ b\ntp=@a.asm,8, tp = @ z\n"},
        {"a later tp that would not be stamped either",
         {{"a.asm", ";***DT a\n;tp=@ x tp=@x\n;tp x tp=@\n;tp=@@ a tp\n"}},
         {"a.asm"},
         "",
         "\n;***DT a\ntp=@a.asm,2 x tp=@x\ntp x tp=@\ntp=@@a.asm,4 a tp\n"},
    });
}

// Inputs that each warn and miss an include: their lines come in command-line order (the
// suite runs with one thread and with four), and the strict counts add up over them.
TEST_F(Warnings, SeveralInputsInCommandLineOrder) {
    // With -v the `Opening` lines show where one input's messages end and the next one's begin, so
    // lines mixed up between threads would fail the comparison.
    std::vector<std::string> args = {"-v", "-oout.txt"};
    std::string messages = "Replacing output file out.txt \n";
    std::string out;
    for (unsigned i = 0; i < 6; ++i) {
        // Appended rather than "f" + ...: g++ 12 warns -Wrestrict there once inlined.
        const std::string number = std::to_string(i);
        const std::string name = std::string("f").append(number).append(".asm");
        const std::string missing = std::string("m").append(number).append(".inc");
        dir.write(name, "$include " + missing + "\n;***DT+ g\n;END\n");
        args.push_back(name);
        messages += "Opening " + name + "\nOpening " + missing + "\nUnable to open file " +
                    missing + "\n" + at(name, 1, ": warning: cannot open '" + missing + "'\n") +
                    at(name, 3, kNotSemicolonEnd) + at(name, 2, kNoSemicolonEnd);
        out += "\n;***DT+ g\n;END\n";
    }
    messages += summary(6, 6, 6);
    RunSetup setup;
    setup.environment = {kWarningsOn, kStrictOn};
    const Outcome run = this->run(args, setup);
    EXPECT_EQ(run.exitStatus, 1);
    // 6 inputs with 3 warnings each make 18. A missing include counts on both sides, once as a
    // file and once as a warning.
    EXPECT_EQ(
        run.messages,
        messagesAsWritten(messages + "KALDREX_STRICT: 6 files could not be opened, 18 warnings\n"));
    // Status 1 is a verdict on a finished run: the output must be complete, with the groups in
    // command-line order.
    EXPECT_EQ(run.changes, (FileTree{{"out.txt", crlf(out)}}));
}

// Here the environment belongs to the case, since the switches are what is tested. The output file
// is not listed, because `outputOf` derives it from the arguments.
struct SwitchCase {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> args;
    int exitStatus;
    std::string messages;
};

class Switches : public KaldrexTest {
   protected:
    void SetUp() override {
        writeFiles({{"main.asm", ";***DT+ a\nbody\n;end\n$include gone.inc\n;***dt\n"},
                    {"clean.asm", ";***DT c\n;c\n"},
                    {"warn.asm", ";***dt\n"}});
    }

    // Each case writes to out.txt, which must hold the whole output whatever the status.
    void expectRuns(const std::vector<SwitchCase>& cases) {
        for (const SwitchCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Without this the file of the case before could pass for this one's output, and the
            // check that a refused run creates none would fail.
            std::filesystem::remove(dir.pathOf("out.txt"));
            RunSetup setup;
            setup.environment = c.environment;
            const Outcome run = this->run(c.args, setup);
            EXPECT_EQ(run.exitStatus, c.exitStatus);
            EXPECT_EQ(run.messages, messagesAsWritten(c.messages));
            EXPECT_EQ(run.out, "");
            // 0 and 1 are runs that went to the end. The other cases end with 4 or 8 and must
            // leave no `out.txt`: they stop before the output is opened, or name another output
            // path.
            if (c.exitStatus == 0 || c.exitStatus == 1) {
                EXPECT_EQ(readWhole(dir.pathOf("out.txt")), crlf(outputOf(c.args)));
            } else {
                EXPECT_FALSE(std::filesystem::exists(dir.pathOf("out.txt")));
            }
        }
    }

    static std::string outputOf(const std::vector<std::string>& args) {
        std::string out;
        // Option words and inputs that add nothing, such as `warn.asm` or a missing file, are
        // passed over. Repeated or reordered inputs would give their groups in the same order as
        // the tool.
        for (const std::string& word : args) {
            if (word == "main.asm") {
                out += "\n;***DT+ a\nbody\n";
            } else if (word == "clean.asm") {
                out += "\n;***DT c\nc\n";
            }
        }
        return out;
    }
};

// Follows the word as it was given, name and value, so the user sees exactly what was refused. A
// trailing blank or a short form counts as another value: `1 ` and `y` are refused, while `Yes`
// and `ON` are accepted.
const std::string kRefusedValue =
    ": the value must be 1, yes, true or on, or 0, no, false or off\n";

TEST_F(Switches, StrictFailsOnFilesNotOpenedAndOnWarnings) {
    const std::string gone = "Unable to open file gone.inc\n";
    // The closing line names warnings only when they are switched on, but then gives both counts
    // even if no file was missing: `0 files could not be opened, 1 warning`. An input that cannot
    // be opened counts like an include, so `gone.inc` and `nothere.asm` make 2. Refused values are
    // listed in a fixed order, warnings, strict, quiet, format, although the case sets them in
    // another. They come before the check for missing arguments, so the status is 8 where the
    // usage text would give 4.
    expectRuns({
        {"a missing include, warnings off",
         {kStrictOn},
         {"-oout.txt", "main.asm"},
         1,
         gone + "KALDREX_STRICT: 1 file could not be opened\n"},
        {"a missing include and a warning, warnings on",
         {kStrictOn, kWarningsOn},
         {"-oout.txt", "main.asm"},
         1,
         gone + at("main.asm", 4, ": warning: cannot open 'gone.inc'\n") +
             at("main.asm", 5, kNotHeader) +
             "KALDREX_STRICT: 1 file could not be opened, 2 warnings\n"},
        {"a warning alone",
         {kStrictOn, kWarningsOn},
         {"-oout.txt", "warn.asm"},
         1,
         at("warn.asm", 1, kNotHeader) +
             "KALDREX_STRICT: 0 files could not be opened, 1 warning\n"},
        {"with warnings off what would warn does not count",
         {kStrictOn},
         {"-oout.txt", "warn.asm"},
         0,
         ""},
        {"nothing wrong", {kStrictOn, kWarningsOn}, {"-oout.txt", "clean.asm"}, 0, ""},
        {"with -v the count comes after the summary",
         {kStrictOn},
         {"-v", "-oout.txt", "main.asm", "nothere.asm", "clean.asm"},
         1,
         "Replacing output file out.txt \nOpening main.asm\nOpening gone.inc\n" + gone +
             "Opening nothere.asm\nUnable to open file nothere.asm\nOpening clean.asm\n" +
             summary(2, 1, 2) + "KALDREX_STRICT: 2 files could not be opened\n"},
        {"off when 0", {"KALDREX_STRICT=0"}, {"-oout.txt", "main.asm"}, 0, gone},
        {"off when empty", {"KALDREX_STRICT="}, {"-oout.txt", "main.asm"}, 0, gone},
        {"on in the other spellings, in any case",
         {"KALDREX_STRICT=Yes", "KALDREX_WARNINGS=ON"},
         {"-oout.txt", "main.asm"},
         1,
         gone + at("main.asm", 4, ": warning: cannot open 'gone.inc'\n") +
             at("main.asm", 5, kNotHeader) +
             "KALDREX_STRICT: 1 file could not be opened, 2 warnings\n"},
        {"true and false",
         {"KALDREX_STRICT=true", "KALDREX_WARNINGS=False"},
         {"-oout.txt", "main.asm"},
         1,
         gone + "KALDREX_STRICT: 1 file could not be opened\n"},
        {"off in the other spellings",
         {"KALDREX_STRICT=no", "KALDREX_WARNINGS=OFF"},
         {"-oout.txt", "main.asm"},
         0,
         gone},
        {"another value stops the run before anything is opened",
         {"KALDREX_STRICT=maybe", kWarningsOn},
         {"-v", "-oout.txt", "main.asm"},
         8,
         "KALDREX_STRICT=maybe" + kRefusedValue},
        {"every such value is named, in one order",
         {"KALDREX_WARNING_FORMAT=gcc", "KALDREX_QUIET=y", "KALDREX_STRICT=1 ",
          "KALDREX_WARNINGS=2"},
         {"-oout.txt", "main.asm"},
         8,
         "KALDREX_WARNINGS=2" + kRefusedValue + "KALDREX_STRICT=1 " + kRefusedValue +
             "KALDREX_QUIET=y" + kRefusedValue +
             "KALDREX_WARNING_FORMAT=gcc: the value must be gnu, msvc or github\n"},
        {"also before the usage text",
         {"KALDREX_STRICT=enabled"},
         {},
         8,
         "KALDREX_STRICT=enabled" + kRefusedValue},
        {"a bad command line keeps its own status",
         {kStrictOn},
         {"-x", "main.asm"},
         8,
         "Invalid option -x\n"},
    });
}

// The forms a build log or an editor reads, and a directory that makes the names open from
// anywhere: the name is then the path as opened, after the directory when it is relative.
TEST_F(Switches, WarningFormsAndTheirDirectory) {
    // The names hold the characters that matter in a workflow command: a comma would end the
    // `file` property, and a percent sign starts an escape.
    writeFiles({{"a,b%c.asm", "$include 50%,x:y.inc\n;***dt\n"}});
    // In a workflow command the word `warning` stands at the front of the line, so the 11
    // characters of `: warning: ` are dropped and the rest is kept, line feed included.
    const std::string notHeader = kNotHeader.substr(std::string_view(": warning: ").size());
    // Place and message are escaped differently. In the file property `a,b%c.asm` becomes
    // `a%2Cb%25c.asm`; in the message only the percent sign changes, so `50%,x:y.inc` reads
    // `50%25,x:y.inc`. The `Unable to open file` line keeps the plain name, since the form applies
    // to warnings alone. The directory is put in front as it stands, with its blank, and `/top/`
    // does not lead to a double slash.
    std::vector<SwitchCase> cases = {
        {"the form Visual Studio's error list reads",
         {kWarningsOn, "KALDREX_WARNING_FORMAT=msvc"},
         {"-oout.txt", "main.asm"},
         0,
         "Unable to open file gone.inc\nmain.asm(4): warning: cannot open 'gone.inc'\n"
         "main.asm(5)" +
             kNotHeader},
        {"a workflow command, with what it cannot hold escaped",
         {kWarningsOn, "KALDREX_WARNING_FORMAT=GitHub"},
         {"-oout.txt", "a,b%c.asm"},
         0,
         "Unable to open file 50%,x:y.inc\n"
         "::warning file=a%2Cb%25c.asm,line=1::cannot open '50%25,x:y.inc'\n"
         "::warning file=a%2Cb%25c.asm,line=2::" +
             notHeader},
        {"gnu is the default form; the directory goes before a relative name",
         {kWarningsOn, "KALDREX_WARNING_FORMAT=gnu", "KALDREX_WARNING_DIRECTORY=/top/my src"},
         {"-oout.txt", "main.asm"},
         0,
         "Unable to open file gone.inc\n/top/my src/main.asm:4: warning: cannot open 'gone.inc'\n"
         "/top/my src/main.asm:5" +
             kNotHeader},
        {"a directory that ends in a separator gets none more, in every form",
         {kWarningsOn, "KALDREX_WARNING_FORMAT=github", "KALDREX_WARNING_DIRECTORY=/top/"},
         {"-oout.txt", "warn.asm"},
         0,
         "::warning file=/top/warn.asm,line=1::" + notHeader},
        {"a directory does nothing without warnings",
         {"KALDREX_WARNING_DIRECTORY=/top"},
         {"-oout.txt", "main.asm"},
         0,
         "Unable to open file gone.inc\n"},
    };
    // A Windows file name cannot hold a colon, so the file for these cases can only be made
    // elsewhere.
    if (!kWindowsBuild) {
        // A colon cuts the display name, never the path as opened; an absolute path stays
        // as it is.
        writeFiles({{"v2:old.asm", ";***dt\n"}});
        const std::string absolute = dir.pathOf("warn.asm");
        // One run covers both kinds of path: the relative `v2:old.asm` gets `/top/` in front, and
        // the absolute one is printed unchanged.
        cases.push_back({"the path as opened, whole",
                         {kWarningsOn, "KALDREX_WARNING_DIRECTORY=/top"},
                         {"-oout.txt", "v2:old.asm", absolute},
                         0,
                         "/top/v2:old.asm:1" + kNotHeader + absolute + ":1" + kNotHeader});
        // The counterpart of the case above: the same file is `old.asm` here, the part after the
        // colon, so only a set directory brings the whole path into the warning.
        cases.push_back({"without a directory the display name",
                         {kWarningsOn},
                         {"-oout.txt", "v2:old.asm"},
                         0,
                         "old.asm:1" + kNotHeader});
    }
    expectRuns(cases);
}

// KALDREX_JOBS only sets the speed: a value that is no thread count is named, and the run
// goes on as if it were unset.
TEST_F(Switches, AThreadCountThatIsNoNumberIsNamed) {
    const std::string gone = "Unable to open file gone.inc\n";
    const std::string mustBe = ": the value must be a whole number from 1 on\n";
    // The status stays 0 in the runs with an input, unlike a refused switch, which ends with 8.
    // `00` is made of digits but is below 1, so it is named; `002` is 2 and passes in silence. A
    // value above the bound and an empty one are not named either. With no arguments the line
    // still comes first, and the usage text keeps its status of 4.
    expectRuns({
        {"letters",
         {"KALDREX_JOBS=abc"},
         {"-oout.txt", "main.asm"},
         0,
         "Ignoring KALDREX_JOBS=abc" + mustBe + gone},
        {"nought",
         {"KALDREX_JOBS=00"},
         {"-oout.txt", "main.asm"},
         0,
         "Ignoring KALDREX_JOBS=00" + mustBe + gone},
        {"a sign",
         {"KALDREX_JOBS=+2"},
         {"-oout.txt", "main.asm"},
         0,
         "Ignoring KALDREX_JOBS=+2" + mustBe + gone},
        {"a number, leading noughts and all",
         {"KALDREX_JOBS=002"},
         {"-oout.txt", "main.asm"},
         0,
         gone},
        {"more than the bound, which it counts as",
         {"KALDREX_JOBS=1000"},
         {"-oout.txt", "main.asm"},
         0,
         gone},
        {"empty, as if unset", {"KALDREX_JOBS="}, {"-oout.txt", "main.asm"}, 0, gone},
        {"before the usage text",
         {"KALDREX_JOBS=x"},
         {},
         4,
         "Ignoring KALDREX_JOBS=x" + mustBe +
             std::string(
                 "KALDREX <options> [input_file1 [input_file2 [...]]\n\nwhere <options> are:\n"
                 "  -a              - append output file.\n  -v              - verbose mode.\n"
                 "  -n              - ignore include files.\n"
                 "  -o<output_file> - output file specification.\n"
                 "  -p              - retain file path info.\n")},
    });
}

TEST_F(Switches, StrictAfterAFailedWriteKeepsStatusEight) {
    // The device opens like a file but fails writes for lack of space, which gives an output error
    // after the inputs have been read.
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no /dev/full";
    }
    // Two reasons to fail meet here: the missing include alone would give 1, and the failed write
    // gives 8, which wins. The strict line is still written, after the error.
    expectRuns({
        {"the count still comes last",
         {kStrictOn},
         {"-o/dev/full", "main.asm"},
         8,
         "Unable to open file gone.inc\nError writing output file /dev/full\n"
         "KALDREX_STRICT: 1 file could not be opened\n"},
    });
}

TEST_F(Switches, QuietDropsTheBannerOnly) {
    const std::string usage =
        "KALDREX <options> [input_file1 [input_file2 [...]]\n\n"
        "where <options> are:\n"
        "  -a              - append output file.\n"
        "  -v              - verbose mode.\n"
        "  -n              - ignore include files.\n"
        "  -o<output_file> - output file specification.\n"
        "  -p              - retain file path info.\n";
    // The banner is not part of the expected messages: `KALDREX_QUIET=0` and `KALDREX_QUIET=yes`
    // both expect an empty text. The cases therefore pin down what quiet must leave alone, namely
    // the -v report with its summary, failures, warnings, the strict count, the usage text and
    // option errors, along with their statuses.
    expectRuns({
        {"a run that meets no trouble writes nothing",
         {kQuietOn},
         {"-oout.txt", "clean.asm"},
         0,
         ""},
        {"-v still reports",
         {kQuietOn},
         {"-v", "-oout.txt", "clean.asm"},
         0,
         "Replacing output file out.txt \nOpening clean.asm\n" + summary(1, 0, 1)},
        {"failures still come",
         {kQuietOn},
         {"-oout.txt", "main.asm"},
         0,
         "Unable to open file gone.inc\n"},
        {"warnings still come",
         {kQuietOn, kWarningsOn},
         {"-oout.txt", "warn.asm"},
         0,
         at("warn.asm", 1, kNotHeader)},
        {"with strict",
         {kQuietOn, kStrictOn},
         {"-oout.txt", "main.asm"},
         1,
         "Unable to open file gone.inc\nKALDREX_STRICT: 1 file could not be opened\n"},
        {"with strict, warnings and -v",
         {kQuietOn, kStrictOn, kWarningsOn},
         {"-v", "-oout.txt", "main.asm"},
         1,
         "Replacing output file out.txt \nOpening main.asm\nOpening gone.inc\n"
         "Unable to open file gone.inc\n" +
             at("main.asm", 4, ": warning: cannot open 'gone.inc'\n") +
             at("main.asm", 5, kNotHeader) + summary(1, 1, 1) +
             "KALDREX_STRICT: 1 file could not be opened, 2 warnings\n"},
        {"no arguments still give the usage", {kQuietOn}, {}, 4, usage},
        {"a bad option is still reported",
         {kQuietOn},
         {"-x", "clean.asm"},
         8,
         "Invalid option -x\n"},
        {"0 keeps the banner", {"KALDREX_QUIET=0"}, {"-oout.txt", "clean.asm"}, 0, ""},
        {"yes drops it", {"KALDREX_QUIET=yes"}, {"-oout.txt", "clean.asm"}, 0, ""},
        {"another value keeps it, and stops the run after it",
         {"KALDREX_QUIET=2"},
         {"-oout.txt", "clean.asm"},
         8,
         "KALDREX_QUIET=2" + kRefusedValue},
    });
}

}  // namespace
}  // namespace kaldrex::e2e
