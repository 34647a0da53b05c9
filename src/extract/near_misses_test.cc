// SPDX-License-Identifier: MIT
// Which lines pass for markup that they are not, and which ordinary lines stay quiet.
#include "extract/near_misses.h"

#include <gtest/gtest.h>

#include <string>

namespace kaldrex {
namespace {

// Holds tables of single pieces against looksLikeEndMarker and nearMissOf, which judge text alone
// and need no RunContext or output. The scanner asks them only with warnings on: the first about
// body lines of a group with an explicit end, the second about pieces outside a group that neither
// open one nor are a followed $include. Each row therefore stands for one warning given or
// withheld.
TEST(NearMisses, EndMarkers) {
    struct Case {
        const char* piece;
        bool nearMiss;
    };
    // The word must come first behind the comment opener and end there: "; end" counts, while ";
    // endpoint = 3" and "; the end" do not. Letter case and blanks or tabs before the opener make
    // no difference.
    const Case cases[] = {
        {";END\n", true},
        {";End of table\n", true},
        {"; end\n", true},
        {"  ;end\n", true},
        {"\t;end\n", true},
        {"/* end */\n", true},
        {"/*END*/\n", true},
        {" /*end*/\n", true},
        {"/*end */\n", true},
        {"/*end*/\n", true},  // the other style's marker, inside a semicolon group
        {";end\n", true},     // and the other way round
        {";END", true},       // last line, no line feed
        {";endless\n", false},
        {"; endpoint = 3\n", false},
        {";e nd\n", false},
        {"end\n", false},
        {"; the end\n", false},
        {"/* appendix */\n", false},
        {"\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looksLikeEndMarker(c.piece), c.nearMiss) << c.piece;
    }
}

// Runs each piece with $include handling on and off, since the scanner passes the negated
// noIncludes option.
TEST(NearMisses, OutsideGroups) {
    struct Case {
        const char* piece;
        NearMiss withIncludes;
        // Differs from withIncludes only in the $include rows: with includes off such a line is
        // ordinary text, while a header near miss is still reported.
        NearMiss withoutIncludes;
    };
    constexpr NearMiss kNone = NearMiss::kNone;
    constexpr NearMiss kInclude = NearMiss::kInclude;
    constexpr NearMiss kHeader = NearMiss::kHeader;
    const Case cases[] = {
        {"$INCLUDE x.inc\n", kInclude, kNone},
        {"$Include x.inc\n", kInclude, kNone},
        {"$include\tx.inc\n", kInclude, kNone},
        {"  $include x.inc\n", kInclude, kNone},
        {"\t$INCLUDE\tx.inc\n", kInclude, kNone},
        {"$include\n", kNone, kNone},
        {"$includes x\n", kNone, kNone},
        {"$inc x.inc\n", kNone, kNone},
        {"#include <x.h>\n", kNone, kNone},
        {";***dt title\n", kHeader, kHeader},
        {"/***Dt title\n", kHeader, kHeader},
        {";***dT+\n", kHeader, kHeader},
        {"  ;***DT title\n", kHeader, kHeader},
        {"\t/***DT title\n", kHeader, kHeader},
        {";**DT title\n", kHeader, kHeader},
        {";****DT title\n", kHeader, kHeader},
        {";*** DT title\n", kHeader, kHeader},
        {"/** dt */\n", kHeader, kHeader},
        {";***dt", kHeader, kHeader},
        {"/* DT */\n", kNone, kNone},
        {";* dt\n", kNone, kNone},
        {"/** DTrace probes */\n", kNone, kNone},
        {"/***dtls */\n", kNone, kNone},
        {";*****************\n", kNone, kNone},
        {"; DT\n", kNone, kNone},
        {"", kNone, kNone},
    };
    for (const Case& c : cases) {
        // Both checks print the piece, so a failure names its row, and the later rows still run.
        EXPECT_EQ(nearMissOf(c.piece, true), c.withIncludes) << c.piece;
        EXPECT_EQ(nearMissOf(c.piece, false), c.withoutIncludes) << c.piece;
    }
}

}  // namespace
}  // namespace kaldrex
