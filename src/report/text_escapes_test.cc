// SPDX-License-Identifier: MIT
#include "report/text_escapes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>

#include "platform/platform.h"
#include "report/source_links.h"

namespace kaldrex {
namespace {

// What `put` writes through a PlainFileWriter, read back from a temporary file that the
// tool's own platform layer writes and reads, as the side files are written.
template <typename Put>
std::string written(Put put) {
    // The random number in the name makes it unlikely that two calls, or two test processes
    // running at once, use the same file.
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("kaldrex-escapes-" + std::to_string(std::random_device{}()) + ".txt"))
            .string();
    PlainFileWriter writer;
    EXPECT_TRUE(startPlainFile(writer));
    writer.fd = openForReplacing(path.c_str());
    EXPECT_NE(writer.fd, kNoFile);
    put(writer);
    // `put` may leave bytes waiting in the writer, so the flush must come before both the look at
    // `writeFailed` and the close; a file closed earlier could be read back short.
    flushPlainFile(writer);
    EXPECT_FALSE(writer.writeFailed);
    closeFile(writer.fd);
    std::string text;
    FileFacts facts;
    const int fd = openForReading(path.c_str(), facts);
    EXPECT_NE(fd, kNoFile);
    char block[4096];
    // A read may return less than a whole block, so the loop appends what came and stops at 0 for
    // the end of the file, or at a negative result.
    for (std::ptrdiff_t got = readSome(fd, block, sizeof block); got > 0;
         got = readSome(fd, block, sizeof block)) {
        text.append(block, static_cast<std::size_t>(got));
    }
    closeFile(fd);
    removeFile(path.c_str());
    return text;
}

TEST(TextEscapes, TellWellFormedUtf8FromEveryOtherByte) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t length;  // of the first character, 0 for none
    };
    // The two cases from F4 lie on either side of the upper bound: F4 8F BF BF is U+10FFFF, while
    // F4 90 80 80 would be 0x110000.
    const Case cases[] = {
        {"ASCII", "a", 1},
        {"two bytes", "\xC3\xA9", 2},
        {"three bytes", "\xE2\x82\xAC", 3},
        {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", 4},
        {"a stray continuation byte", "\x80", 0},
        {"an overlong two-byte form", "\xC0\xAF", 0},
        {"an overlong three-byte form", "\xE0\x80\xAF", 0},
        {"a surrogate", "\xED\xA0\x80", 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"cut short", "\xE2\x82", 0},
        {"a lead byte no character begins with", "\xFF", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(utf8CharacterLength(test.text), test.length);
        // A text here holds at most one character, so it is UTF-8 exactly when that character
        // fills it. A bad one has length 0 but at least one byte, which makes the right side
        // false.
        EXPECT_EQ(isUtf8(test.text), test.length == test.text.size());
        // Behind a run of ASCII long enough for the eight-byte words.
        EXPECT_EQ(isUtf8("0123456789abcdef" + test.text), test.length == test.text.size());
    }
}

TEST(TextEscapes, MarkupShowsStrayBytesAndControlsAsBoxedHexAndEscapesTheRest) {
    const std::string text = "a&b<c>d\"e\tf\ng\r\x01\x7F\xFF\xC3\xA9 long plain run of text";
    EXPECT_EQ(written([&](PlainFileWriter& writer) { putHtmlText(writer, text); }),
              "a&amp;b&lt;c&gt;d&quot;e\tf\ng<span class=b>\\x0D</span>"
              "<span class=b>\\x01</span><span class=b>\\x7F</span>"
              "<span class=b>\\xFF</span>\xC3\xA9 long plain run of text");
}

TEST(TextEscapes, JsonStringsAreUtf8WithControlsEscaped) {
    const std::string text = "quote \" backslash \\ tab\t cr\r \x01 stray \xFF e\xC3\xA9";
    EXPECT_EQ(written([&](PlainFileWriter& writer) { putJsonString(writer, text); }),
              "\"quote \\\" backslash \\\\ tab\\u0009 cr\\u000d \\u0001 stray \xEF\xBF\xBD "
              "e\xC3\xA9\"");
    EXPECT_EQ(written([&](PlainFileWriter& writer) {
                  // The length is given because the text starts with a zero byte, at which a plain
                  // C string would end. The four bytes are 00, FF, 20 and 61.
                  putJsonHex(writer, std::string_view("\x00\xFF a", 4));
              }),
              "\"00ff2061\"");
    EXPECT_EQ(written([&](PlainFileWriter& writer) { putUrlPath(writer, "a b/#%/\xC3\xBC~.c"); }),
              "a%20b/%23%25/%C3%BC~.c");
}

TEST(SourceLinks, LeadFromThePagesDirectoryToTheFile) {
    struct Case {
        const char* from;
        const char* to;
        const char* path;
    };
    // `/w/ab` and `/w/a` share their first four letters but not a directory, so the path must go
    // up one level: names are compared whole. From `/w/a/b` it takes two steps up to reach `/w`.
    const Case cases[] = {
        {"/w", "/w/a.asm", "a.asm"},           {"/w/pages", "/w/src/a.asm", "../src/a.asm"},
        {"/w/ab", "/w/a/x.asm", "../a/x.asm"}, {"", "/w/a.asm", "w/a.asm"},
        {"/w/a/b", "/w/a.asm", "../../a.asm"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.from) + " to " + test.to);
        EXPECT_EQ(relativePath(test.from, test.to), test.path);
    }
}

}  // namespace
}  // namespace kaldrex
