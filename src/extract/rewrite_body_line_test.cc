// SPDX-License-Identifier: MIT
// The tp=@ stamp, case by case, on body lines as the scanner cuts them.
#include "extract/rewrite_body_line.h"

#include <gtest/gtest.h>

#include <string>

#include "support/collected_output.h"

namespace kaldrex {
namespace {

// Finds the pair with firstTpPair, as a caller without masks would, then gives back what
// rewriteBodyLine sent to the collected output. The defaults make the stamp "a.c,7".
std::string rewritten(std::string_view text, std::string_view displayName = "a.c",
                      std::uint32_t lineNumber = 7) {
    RunContext context;
    CollectedOutput collected;
    collectInto(context.output, collected);
    rewriteBodyLine(context, text, firstTpPair(text), displayName, lineNumber);
    return collectedText(context.output, collected);
}

// Output is a text stream, so every line feed comes out as CR LF.
std::string crlf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // A CR goes in before every line feed, even where one stands already: the expected
        // "tp=@\r\n" becomes "tp=@\r\r\n".
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// Both texts are written with a bare line feed; the loop over the cases passes only `written`
// through crlf.
struct StampCase {
    const char* given;
    const char* written;
};

TEST(RewriteBodyLine, StampsOnlyAWellFormedFirstTpAssignment) {
    // The stamp goes behind the last "@" of the run, and only if a blank or comma follows: "tp=@@
    // x" takes it at index 5, while "tp=@" before a line feed, tab or the end of the text stays as
    // it is. Only the first pair counts, even inside a word: in "output tp=@ x" that is the "tp"
    // at index 2, followed by "u" and not "=", so the later assignment is left alone.
    const StampCase cases[] = {
        {"tp=@ x\n", "tp=@a.c,7 x\n"},
        {"TP = @,x\n", "TP = @a.c,7,x\n"},
        {"tP  =  @  x\n", "tP  =  @a.c,7  x\n"},
        {" tp = @, next field\n", " tp = @a.c,7, next field\n"},
        {"tp=@ \n", "tp=@a.c,7 \n"},
        {"tp=@,", "tp=@a.c,7,"},
        {"tp=@ ", "tp=@a.c,7 "},
        {"tp=@@ x\n", "tp=@@a.c,7 x\n"},
        {"tp=@@@,x\n", "tp=@@@a.c,7,x\n"},
        {"tp=@,@ x\n", "tp=@a.c,7,@ x\n"},
        {"xtp=@ x\n", "xtp=@a.c,7 x\n"},
        {"stp=@ x\n", "stp=@a.c,7 x\n"},
        {"tp=@ a tp=@ b\n", "tp=@a.c,7 a tp=@ b\n"},
        {"tp=@ @ x\n", "tp=@a.c,7 @ x\n"},
        {"tp=@\n", "tp=@\n"},
        {"tp=@", "tp=@"},
        {"tp = @", "tp = @"},
        {"tp=@x y\n", "tp=@x y\n"},
        {"tp=@@x\n", "tp=@@x\n"},
        {"tp=@@\n", "tp=@@\n"},
        {"tp=x@ y\n", "tp=x@ y\n"},
        {"tp==@ x\n", "tp==@ x\n"},
        {"tp @ x\n", "tp @ x\n"},
        {"t p=@ x\n", "t p=@ x\n"},
        {"output tp=@ x\n", "output tp=@ x\n"},
        {"stpe tp=@ x\n", "stpe tp=@ x\n"},
        {"tp x tp=@ y\n", "tp x tp=@ y\n"},
        {"tp\t=@ x\n", "tp\t=@ x\n"},
        {"tp=\t@ x\n", "tp=\t@ x\n"},
        {"tp=@\t x\n", "tp=@\t x\n"},
        {"tp=@\r\n", "tp=@\r\n"},
        {"x tp=   ", "x tp=   "},
        {"tp\n", "tp\n"},
        {"tp=", "tp="},
        {"tp=@a.c,7 x\n", "tp=@a.c,7 x\n"},
        {"", ""},
    };
    for (const StampCase& c : cases) {
        EXPECT_EQ(rewritten(c.given), crlf(c.written)) << "given: " << c.given;
    }
}

TEST(RewriteBodyLine, InsertsDisplayNameVerbatimWithAllDigits) {
    EXPECT_EQ(rewritten("tp=@ x\n", "", 5), crlf("tp=@,5 x\n"));
    // The name is copied as bytes, so "%s" in it must come out unchanged.
    EXPECT_EQ(rewritten("tp=@ x\n", "a%sb.c", 5), crlf("tp=@a%sb.c,5 x\n"));
    EXPECT_EQ(rewritten("tp=@ x\n", "mod.asm", 123), crlf("tp=@mod.asm,123 x\n"));
    // The largest 32-bit line number, so all ten digits must fit.
    EXPECT_EQ(rewritten("tp=@ x\n", "m", 4294967295u), crlf("tp=@m,4294967295 x\n"));
}

// The scanner's masks say where the first pair is: the stamp follows them, not a search.
TEST(RewriteBodyLine, StampsAtThePairItIsGiven) {
    const auto given = [](std::string_view text, std::size_t tpPair) {
        RunContext context;
        CollectedOutput collected;
        collectInto(context.output, collected);
        rewriteBodyLine(context, text, tpPair, "a.c", 7);
        return collectedText(context.output, collected);
    };
    EXPECT_EQ(given("tp=@ x\n", std::string_view::npos), crlf("tp=@ x\n"));
    EXPECT_EQ(given("x tp=@ y\n", 2), crlf("x tp=@a.c,7 y\n"));
    // Index 1 is the blank before "tp". Skipping two characters from there lands on "p", not "=",
    // so nothing is stamped and no other pair is searched for.
    EXPECT_EQ(given("x tp=@ y\n", 1), crlf("x tp=@ y\n"));
}

TEST(RewriteBodyLine, WritesLongStampedLinesWhole) {
    // With 246 the stamped line is 255 characters long, 7 given plus 246 and ",9"; the longer
    // names show that the 255-character piece rule does not cut what is written.
    for (const std::size_t nameLength : {246u, 300u, 100000u}) {
        const std::string name(nameLength, 'n');
        EXPECT_EQ(rewritten("tp=@ x\n", name, 9), crlf("tp=@" + name + ",9 x\n"));
    }
}

// The first tp pair, and letters that nearly make one before it, at every place of a longer
// line, the last two bytes included.
TEST(RewriteBodyLine, FindsTheFirstTpPairAtEveryPlace) {
    const char* const pairs[] = {"tp", "TP", "tP", "Tp"};
    // The last three hold bytes one bit away from a letter of the pair, such as 0xF0 for "p"
    // (0x70), so a comparison that ignores that bit would find a pair too early.
    const char* const nearMisses[] = {"t", "p", "tx", "t p", "\x74\xF0", "\xD4p", "T\x10"};
    for (std::size_t length = 2; length <= 40; ++length) {
        for (std::size_t at = 0; at + 2 <= length; ++at) {
            for (const char* const missBefore : nearMisses) {
                // The near miss is trimmed to the `at` characters before the pair, so the text
                // keeps its length and the pair its place.
                std::string text(length, '.');
                text.replace(0, std::min(at, std::string_view(missBefore).size()),
                             std::string_view(missBefore).substr(0, at));
                const std::string pair = pairs[(length + at) % std::size(pairs)];
                text.replace(at, 2, pair);
                // Ending "tp" with "=@ " behind it where there is room shows where the pair was
                // found.
                const bool stampable = at + 5 <= length;
                // The pair and "=@ " need five characters: at length 40 the last stampable place
                // is 35, and pairs at 36 to 38 must leave the line unchanged.
                if (stampable) {
                    text.replace(at + 2, 3, "=@ ");
                }
                std::string stamped = text;
                if (stampable) {
                    // Four characters on from the pair's start is just behind the "@".
                    stamped.insert(at + 4, "a.c,7");
                }
                EXPECT_EQ(rewritten(text), stamped)
                    << "pair at " << at << " of " << length << " behind " << missBefore;
            }
        }
    }
}

}  // namespace
}  // namespace kaldrex
