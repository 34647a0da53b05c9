// SPDX-License-Identifier: MIT
// The rules of a dependency file: make's escapes at their edges, and paths make cannot take.
#include "driver/dependency_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kaldrex {
namespace {

struct EscapeCase {
    const char* path;
    const char* escaped;
};

TEST(DependencyRules, EscapePathsTheWayMakeReadsThem) {
    const EscapeCase cases[] = {
        {"plain/path.asm", "plain/path.asm"},
        {"a b", R"(a\ b)"},
        {"a\tb", "a\\\tb"},
        {"a#b", R"(a\#b)"},
        {"a$b$$", "a$$b$$$$"},
        {"  ", R"(\ \ )"},
        {R"(a\ b)", R"(a\\\ b)"},                // a backslash before a blank stays a backslash
        {R"(a\\#b)", R"(a\\\\\#b)"},             // and so do two before a hash
        {R"(dir\)", R"(dir\\)"},                 // a final one would escape what follows the path
        {R"(c:\src\a.asm)", R"(c:\src\a.asm)"},  // one before an ordinary character stays one
        {"100%:x", "100%:x"},
    };
    for (const EscapeCase& escape : cases) {
        SCOPED_TRACE(escape.path);
        std::string text;
        ASSERT_TRUE(dependencyRules("t", {escape.path}, text));
        std::string expected = "t: ";
        expected.append(escape.escaped).append("\n").append(escape.escaped).append(":\n");
        EXPECT_EQ(text, expected);
    }
}

TEST(DependencyRules, RefuseALineBreakInAnyPath) {
    for (const char* path : {"a\nb", "a\rb", "\n"}) {
        std::string text;
        EXPECT_FALSE(dependencyRules("t", {"ok.asm", path}, text));
        text.clear();
        EXPECT_FALSE(dependencyRules(path, {"ok.asm"}, text));
    }
}

}  // namespace
}  // namespace kaldrex
