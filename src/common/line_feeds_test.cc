// SPDX-License-Identifier: MIT
// Line feed expansion on output.
#include "common/line_feeds.h"

#include <gtest/gtest.h>

#include <string>

namespace kaldrex {
namespace {

// Runs expandLineFeeds over a table of texts and compares the bytes written; a CR already before a
// line feed is kept, so "\r\n" gains a second one.
TEST(LineFeeds, EveryLineFeedBecomesCrLfAndNothingElseChanges) {
    const struct {
        const char* given;
        const char* expanded;
    } cases[] = {
        {"", ""},
        {"\n", "\r\n"},
        {"a\nb\n\n", "a\r\nb\r\n\r\n"},
        {"no line feed", "no line feed"},
        {"cr\r alone\r", "cr\r alone\r"},
        {"\r\n", "\r\r\n"},
    };
    for (const auto& c : cases) {
        const std::string_view given = c.given;
        std::string out(2 * given.size() + 1, '#');
        // Cutting the buffer to the returned size makes a wrong count show up as a stray '#' or a
        // missing byte.
        out.resize(expandLineFeeds(given, out.data()));
        EXPECT_EQ(out, c.expanded) << c.given;
    }
}

}  // namespace
}  // namespace kaldrex
