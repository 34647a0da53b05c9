// SPDX-License-Identifier: MIT
// Display names, trailing commas and the word of an $include line.
#include "extract/markup.h"

#include <gtest/gtest.h>

namespace kaldrex {
namespace {

TEST(Markup, DisplayNameIsTheTailAfterBackslashOrColon) {
    EXPECT_EQ(displayNameOf("C:\\src\\lib\\mod.asm", false), "mod.asm");
    EXPECT_EQ(displayNameOf("C:mod.asm", false), "mod.asm");
    // The search runs back from the end and stops at the first separator it meets, so whichever of
    // backslash and colon stands last decides, in either order.
    EXPECT_EQ(displayNameOf("a\\b:c.asm", false), "c.asm");
    EXPECT_EQ(displayNameOf("a:b\\c.asm", false), "c.asm");
    EXPECT_EQ(displayNameOf("src/lib/mod.asm", false), "src/lib/mod.asm");
    // The search stops at once on the final backslash, which leaves an empty name.
    EXPECT_EQ(displayNameOf("src\\", false), "");
    EXPECT_EQ(displayNameOf("", false), "");
    EXPECT_EQ(displayNameOf("C:\\src\\mod.asm", true), "C:\\src\\mod.asm");
}

TEST(Markup, OneTrailingCommaIsDropped) {
    EXPECT_EQ(withoutTrailingComma("a.asm,"), "a.asm");
    EXPECT_EQ(withoutTrailingComma("a.asm,,"), "a.asm,");
    EXPECT_EQ(withoutTrailingComma(","), "");
    EXPECT_EQ(withoutTrailingComma(""), "");
    EXPECT_EQ(withoutTrailingComma("a,b"), "a,b");
}

TEST(Markup, IncludePathIsTheFirstWord) {
    EXPECT_EQ(includePathOf("$include a.asm\n"), "a.asm");
    EXPECT_EQ(includePathOf("$include   \t a.asm more\n"), "a.asm");
    // Only white space ends the word, so the comma stays on it; withoutTrailingComma is what takes
    // it off.
    EXPECT_EQ(includePathOf("$include a.asm, b.asm\n"), "a.asm,");
    // Quotes and a semicolon are plain word characters, while the carriage return of a CR LF pair
    // ends the word.
    EXPECT_EQ(includePathOf("$include \"q;x\"\r\n"), "\"q;x\"");
    EXPECT_EQ(includePathOf("$include a\vb"), "a");
    EXPECT_EQ(includePathOf("$include a\fb"), "a");
    EXPECT_EQ(includePathOf("$include last"), "last");
    EXPECT_EQ(includePathOf("$include \t\r\n"), "");
    EXPECT_EQ(includePathOf("$include "), "");
}

TEST(Markup, IncludeLinesAreCountedAtLineStartsUpToEnough) {
    const std::string_view text =
        "$include a\n $include b\n$include c\r\n;$include d\n"
        "$Include e\n$include\tf\n$include g";
    EXPECT_EQ(countIncludeLines(text, 10), 3U);
    // Counting stops at c, the second match, before g is reached.
    EXPECT_EQ(countIncludeLines(text, 2), 2U);
    EXPECT_EQ(countIncludeLines("", 10), 0U);
    EXPECT_EQ(countIncludeLines("\n\n$include x\n", 10), 1U);
}

}  // namespace
}  // namespace kaldrex
