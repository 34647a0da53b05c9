// SPDX-License-Identifier: MIT
// What the tool extracts from real files: group markup, the text-stream rules of reading,
// and pieces cut from long lines, as the bytes reach standard output or the output file.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

using namespace std::string_literals;

// One source file a.asm, scanned with -v; `out` and the summary's group count are what the
// run must give. Expected text uses plain line feeds.
struct ScanCase {
    const char* name;
    // The bytes reach the disk untouched, and std::string keeps the text behind a NUL, which a
    // plain C string would lose.
    std::string source;
    std::string out;
    unsigned groups;
};

class Markup : public KaldrexTest {
   protected:
    void expectScans(const std::vector<ScanCase>& cases) {
        for (const ScanCase& scan : cases) {
            SCOPED_TRACE(scan.name);
            dir.write("a.asm", scan.source);
            // Inside its own initializer the name run already means the new variable, so the
            // member needs this->.
            const Outcome run = this->run({"-v", "a.asm"});
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(run.out, crlf(scan.out));
            // The include count is 0 in every row, even where an explicit group holds $include
            // a.asm: that line is plain group text.
            EXPECT_EQ(run.messages, crlf("Opening a.asm\n" + summary(1, 0, scan.groups)));
            EXPECT_EQ(run.changes, FileTree{});
        }
    }
};

TEST_F(Markup, TheLayoutExampleToAFileAndToStandardOutput) {
    dir.write("layout.asm", fixture("layout.asm"));
    const std::string expected = crlf(
        "\n;***DT Startup sequence\n tp=@layout.asm,3 first step\n second step\n"
        "\n;***DT+ Data layout\nplain text line tp = @layout.asm,7, marked\n");

    const Outcome toFile = run({"-v", "-oout.txt", "layout.asm"});
    EXPECT_EQ(toFile.exitStatus, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(toFile.messages,
              crlf("Replacing output file out.txt \nOpening layout.asm\n" + summary(1, 0, 2)));
    EXPECT_EQ(toFile.changes, (FileTree{{"out.txt", expected}}));

    const Outcome toStdout = run({"layout.asm"});
    EXPECT_EQ(toStdout.exitStatus, 0);
    EXPECT_EQ(toStdout.out, expected);
    EXPECT_EQ(toStdout.messages, "");
}

TEST_F(Markup, GroupStylesEndKindsAndEnds) {
    expectScans({
        {"semicolon, implicit end", "code\n;***DT g\n;tp=@ x\n;  two\ncode\n;after\n",
         "\n;***DT g\ntp=@a.asm,3 x\n  two\n", 1},
        {"a second header continues an implicit group", ";***DT one\n;***DT two\n;x\n",
         "\n;***DT one\n***DT two\nx\n", 1},
        {"a slash-star header ends a semicolon group and is used up",
         ";***DT one\n;a\n/***DT two\n;b\n", "\n;***DT one\na\n", 1},
        {"slash-star, implicit end", "/***DT g\n * one\nx*two\n;***DT in\n */\n * after\n",
         "\n;***DT g\n one\ntwo\n**DT in\n", 1},
        {"slash-star ends: a short line, an empty line, the next line after */",
         "/***DT a\n*\n/***DT b\n\n/***DT c */\nz\n", "\n;***DT a\n\n;***DT b\n\n;***DT c */\n", 3},
        {"semicolon, explicit end", ";***DT+ g\n;END\n ;end\n/*end*/\nplain\n;endless\n;after\n",
         "\n;***DT+ g\n;END\n ;end\n/*end*/\nplain\n", 1},
        {"slash-star, explicit end", "/***DT+ g\n;end\n/*END*/\n/*end*/ trailing\n * after\n",
         "\n;***DT+ g\n;end\n/*END*/\n", 1},
        {"an explicit end that never comes takes everything, includes too",
         ";***DT+ g\n;***DT inner\n/***DT inner2\n$include a.asm\n",
         "\n;***DT+ g\n;***DT inner\n/***DT inner2\n$include a.asm\n", 1},
        {"a blank before + gives an implicit end", ";***DT +x\nbody\n;b\n", "\n;***DT +x\n", 1},
        {"markers count only from the first column and in their case",
         " ;***DT x\n\t/***DT y\n;**DT z\n;***dt w\n/**DT v\n", "", 0},
        {"headers are not stamped; percent signs are literal", ";***DT tp=@ x %s %u\n;tp=@ %s%n\n",
         "\n;***DT tp=@ x %s %u\ntp=@a.asm,2 %s%n\n", 1},
        {"line numbers count every piece", "x\n\n;***DT+ g\n;end\n;***DT h\n;tp=@ a\n",
         "\n;***DT+ g\n\n;***DT h\ntp=@a.asm,6 a\n", 2},
        {"a header without a line feed ends the file", ";***DT", "\n;***DT", 1},
        {"an empty file", "", "", 0},
    });
}

// A NUL drops the rest of its line together with the line feed, so the next body line joins on:
// ab, NUL, cd, then ef come out as abef. One Ctrl-Z is dropped, and only as the very last byte of
// the file. A tp=@ is stamped when a blank follows, not before a line end or a CR.
TEST_F(Markup, TextStreamRulesOfReading) {
    expectScans({
        {"CR LF reads as LF", ";***DT g\r\n;tp=@ x\r\n;tp=@\r\n",
         "\n;***DT g\ntp=@a.asm,2 x\ntp=@\n", 1},
        {"a lone CR is an ordinary character", ";***DT g\n;a\rb\n;tp=@\r x\n\r;x\n",
         "\n;***DT g\na\rb\ntp=@\r x\n", 1},
        {"a CR as the last byte", ";***DT+ g\nx\r", "\n;***DT+ g\nx\r", 1},
        {"CR CR LF", ";***DT+ g\nx\r\r\n", "\n;***DT+ g\nx\r\n", 1},
        {"a final Ctrl-Z after a line feed", ";***DT+ g\nx\n\x1a", "\n;***DT+ g\nx\n", 1},
        {"a final Ctrl-Z after text", ";***DT+ g\nx\x1a", "\n;***DT+ g\nx", 1},
        {"a final Ctrl-Z after CR LF", ";***DT+ g\r\nx\r\n\x1a", "\n;***DT+ g\nx\n", 1},
        {"a final Ctrl-Z after a CR", ";***DT+ g\nx\r\x1a", "\n;***DT+ g\nx\r", 1},
        {"Ctrl-Z elsewhere, and the one before the last", ";***DT+ g\n\x1ax\x1a\nend\x1a\x1a",
         "\n;***DT+ g\n\x1ax\x1a\nend\x1a", 1},
        {"a file of one Ctrl-Z", "\x1a", "", 0},
        {"NUL cuts a body line, line feed included", ";***DT+ g\nab\0cd\nef\n"s,
         "\n;***DT+ g\nabef\n", 1},
        {"NUL cuts a header", ";***DT g\0zz\n;x\n"s, "\n;***DT gx\n", 1},
        {"NUL behind a stamp", ";***DT g\n;tp=@ x\0yz\n;next\n"s, "\n;***DT g\ntp=@a.asm,2 xnext\n",
         1},
        {"NUL first ends an implicit group", ";***DT g\n\0;x\n;y\n"s, "\n;***DT g\n", 1},
        {"NUL first hides a header", "\0;***DT x\n;y\n"s, "", 0},
    });
}

// The lengths lie on both sides of the limit of 255. A line feed counts as a character: 254 and a
// line feed fill one piece, while 255 and a line feed make two, the second holding the line feed
// alone.
const std::string kA300(300, 'a');
const std::string kB255(255, 'b');
const std::string kC254(254, 'c');

TEST_F(Markup, LongLinesAreCutIntoPiecesOf255) {
    expectScans({
        {"300 characters in an explicit group", ";***DT+ g\n" + kA300 + "\ntp=@ z\n",
         "\n;***DT+ g\n" + kA300 + "\ntp=@a.asm,4 z\n", 1},
        {"300 characters in an implicit group: the rest ends it",
         ";***DT g\n;" + kA300.substr(1) + "\n;tp=@ z\n", "\n;***DT g\n" + kA300.substr(46), 1},
        {"300 characters in an implicit group: the rest continues it",
         ";***DT g\n;" + kA300.substr(46) + ";tp=@ z\n",
         "\n;***DT g\n" + kA300.substr(46) + "tp=@a.asm,3 z\n", 1},
        {"255 characters and LF in an explicit group", ";***DT+ g\n" + kB255 + "\ntp=@ z\n",
         "\n;***DT+ g\n" + kB255 + "\ntp=@a.asm,4 z\n", 1},
        {"255 characters and LF in an implicit group",
         ";***DT g\n;" + kB255.substr(1) + "\n;***DT h\n",
         "\n;***DT g\n" + kB255.substr(1) + "\n;***DT h\n", 2},
        {"254 characters and LF are one piece", ";***DT+ g\n" + kC254 + "\ntp=@ z\n",
         "\n;***DT+ g\n" + kC254 + "\ntp=@a.asm,3 z\n", 1},
        {"CR LF after 255 characters", ";***DT+ g\r\n" + kB255 + "\r\ntp=@ z\r\n",
         "\n;***DT+ g\n" + kB255 + "\ntp=@a.asm,4 z\n", 1},
        {"CR LF after 254 characters is one piece", ";***DT+ g\r\n" + kC254 + "\r\ntp=@ z\r\n",
         "\n;***DT+ g\n" + kC254 + "\ntp=@a.asm,3 z\n", 1},
        {"the rest of a long line outside a group can be a header",
         kB255 + ";***DT h\n;x\n\n" + kB255 + "/***DT+ i\n", "\n;***DT h\nx\n\n;***DT+ i\n", 2},
        {"a long header is cut too", ";***DT " + kA300 + "\n;x\n",
         "\n;***DT " + kA300.substr(0, 248), 1},
    });
}

// The output of a header begins with a line feed. Behind tail, which has none of its own, it
// closes that line, so no empty line appears between the groups.
TEST_F(Markup, AHeaderEndsAnOutputLineLeftOpenByTheFileBefore) {
    writeFiles({{"a.asm", ";***DT a\n;tail"}, {"b.asm", ";***DT b"}, {"c.asm", ";***DT c\n"}});
    const Outcome run = this->run({"a.asm", "b.asm", "c.asm"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, crlf("\n;***DT a\ntail\n;***DT b\n;***DT c\n"));
}

// The reader's blocks are 1 MiB. A CR or a Ctrl-Z as the last byte of a block can only be
// judged with the next one, and the line count carries across.
TEST_F(Markup, BytesHeldBackAtTheEdgeOfAReadBlock) {
    // The offset of the block's last byte, 1048575. The text before it has exactly that many
    // bytes, so each tail starts there.
    constexpr std::size_t kBlockEdge = (std::size_t{1} << 20) - 1;
    std::string edge = ";***DT+ g\r\n";
    unsigned edgeLine = 1;
    // The header's 11 bytes and 87364 lines of 12 bytes make 1048379, which leaves 196 for the
    // filler. The filler must stay below the piece limit of 255, or it would be cut and shift the
    // line count.
    while (edge.size() < kBlockEdge - 200) {
        edge += "0123456789\r\n";
        ++edgeLine;
    }
    edge += std::string(kBlockEdge - edge.size(), 'y');
    ++edgeLine;
    // Here edgeLine is 87366, the line of the filler. A line end before the marker puts it on
    // 87367; a lone CR ends no line, so there the marker stays on 87366.
    const std::string nextLine = std::to_string(edgeLine + 1);
    const struct {
        const char* name;
        std::string tail;  // from the last byte of the first block on
        std::string out;   // for the tail
    } cases[] = {
        {"CR LF split", "\r\ntp=@ z\r\n", "\r\ntp=@a.asm," + nextLine + " z\r\n"},
        {"a lone CR", "\rtp=@ z\r\n", "\rtp=@a.asm," + std::to_string(edgeLine) + " z\r\n"},
        {"a Ctrl-Z that is not the last", "\x1a\r\ntp=@ z\r\n",
         "\x1a\r\ntp=@a.asm," + nextLine + " z\r\n"},
        {"a final Ctrl-Z alone in the next block", "\n\x1a", "\r\n"},
    };
    for (const auto& held : cases) {
        SCOPED_TRACE(held.name);
        dir.write("a.asm", edge + held.tail);
        const Outcome run = this->run({"a.asm"});
        EXPECT_EQ(run.exitStatus, 0);
        // The source already has CR LF and an explicit group passes it through, so the bytes are
        // compared without crlf(). The leading CR LF comes from the header.
        EXPECT_EQ(run.out, "\r\n" + edge + held.out);
    }
}

}  // namespace
}  // namespace kaldrex::e2e
