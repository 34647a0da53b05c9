// SPDX-License-Identifier: MIT
// The dependency file as written: the escapes that make and ninja share, the names one of
// them cannot be given, and the lists and files that cannot be written.
#include "driver/dependency_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kaldrex {
namespace {

class DependencyFileWriting : public ::testing::Test {
   protected:
    void SetUp() override {
        std::random_device seed;
        std::string name = "kaldrex_depfile_";  // appended: g++ 12 -Wrestrict sees "a" + b
        name.append(std::to_string(seed())).append(std::to_string(seed()));
        dir = (std::filesystem::temp_directory_path() / name).string();
        // create_directory gives false for a directory that is already there, so a name clash
        // fails the test instead of mixing files.
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        request.wanted = true;
        request.path = dir + "/deps.d";
        request.target.assign(1, 't');
        context.filesRead.wanted = true;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes the output file of the run, "groups\n", and gives its path.
    std::string makeOutput() {
        std::string output = dir + "/out.txt";
        // The unnamed stream closes at the end of this statement, so the file exists with its full
        // text before its id is taken.
        std::ofstream(output, std::ios::binary) << "groups\n";
        context.hasOutputId = fileIdOfPath(output.c_str(), context.outputId);
        EXPECT_TRUE(context.hasOutputId);
        return output;
    }

    // Lists `paths` as tried; with `opened`, each that exists as opened too, as the scan
    // lists a file it opens.
    void list(const std::vector<std::string>& paths, bool opened = false) {
        context.filesRead = FilesRead{};
        context.filesRead.wanted = true;
        for (const std::string& path : paths) {
            noteFileRead(context.filesRead, path);
            FileId id;
            if (opened && fileIdOfPath(path.c_str(), id)) {
                noteOpenedAs(context.filesRead, id);
            }
        }
    }

    // Writes the file for `paths` and gives its text, or "<none>" when there is no file.
    std::string write(const std::vector<std::string>& paths, bool expectWritten = true) {
        list(paths);
        EXPECT_EQ(writeDependencyFile(request, context), expectWritten);
        // Binary mode keeps line ends as they are on disk, so a CR LF in the rules would show up
        // in the comparison.
        std::ifstream in(request.path, std::ios::binary);
        if (!in) {
            return "<none>";
        }
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir;
    DependencyFileRequest request;
    RunContext context;
};

// Gives an empty text for a missing file as well as for an empty one, so a test that cares which
// it is must ask exists() too.
std::string textOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct EscapeCase {
    const char* path;
    const char* escaped;
};

TEST_F(DependencyFileWriting, EscapesPathsTheWayMakeAndNinjaBothReadThem) {
    const EscapeCase cases[] = {
        {"plain/path-1_2.asm", "plain/path-1_2.asm"},
        {"a b", R"(a\ b)"},
        {"  x", R"(\ \ x)"},
        {"a#b", R"(a\#b)"},
        {"a$b$$", "a$$b$$$$"},
        {"c:/src/a.asm", R"(c\:/src/a.asm)"},
        {R"(c:\src\a.asm)", R"(c\:\src\a.asm)"},  // a backslash before a letter stays one
        {R"(\\server\share\a.asm)", R"(\\server\share\a.asm)"},
        {"report (1).asm", R"(report\ (1).asm)"},
        {"a~b!@,+{}]).asm", "a~b!@,+{}]).asm"},
        {"\xc3\xa9t\xc3\xa9.asm", "\xc3\xa9t\xc3\xa9.asm"},
        {".hidden", ".hidden"},
    };
    for (const EscapeCase& escape : cases) {
        SCOPED_TRACE(escape.path);
        request.target = escape.path;
        // The suffix keeps the target different from the listed path. With equal names the path
        // would count as the output and be left out of the prerequisites.
        request.target += ".out";
        std::string expected = std::string(escape.escaped) + ".out: " + escape.escaped + "\n";
        expected.append(escape.escaped).append(":\n");
        EXPECT_EQ(write({escape.path}), expected);
    }
}

TEST_F(DependencyFileWriting, RefusesNamesMakeOrNinjaCouldNotReadAndLeavesTheFileAlone) {
    const char* const names[] = {
        "a\nb",    "a\rb",        "a\tb",    "a\x7f",   "a\x01",  // line breaks and controls
        "a*b",     "a?b",         "a\"b",    "a'b",     "a&b",
        "a^b",     "a<b",                                           // ninja ends a name there
        "a>b",     "a;b",         "a|b",     "a`b",                 // and make's ; and |
        "a=b",     "a%b",         "a[1]",                           // variable, pattern, wildcard
        "~user/a", "lib(member)", "ends:",                          // home, archive, a rule's colon
        R"(a\)",   R"(a\ b)",     R"(a\#b)", R"(a\:b)", R"(a\$b)",  // backslashes either drops
        ".SILENT", ".PHONY",                                        // make's special targets
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Known text goes in before each name, so a refusal that came only after the file had been
        // opened for replacing would lose it.
        std::ofstream(request.path, std::ios::binary) << "old:\n";
        // The previous round left a bad name as the target. The target is checked first, so
        // without this reset the listed name would never be what causes the refusal.
        request.target.assign(1, 't');
        // The good name stands first, so the check has to go on past it to find the bad one.
        EXPECT_EQ(write({"ok.asm", name}, false), "old:\n");
        request.target = name;
        EXPECT_EQ(write({"ok.asm"}, false), "old:\n");
    }
}

TEST_F(DependencyFileWriting, LeavesOutTheOutputAndEmptyNames) {
    const std::string output = makeOutput();
    // The target is not the path of the output, so that path can only be recognised by its file
    // id, while "groups.txt" in the list is matched as text.
    request.target = "groups.txt";
    EXPECT_EQ(write({"a.asm", output, "", "groups.txt", "b.asm"}),
              "groups.txt: a.asm b.asm\na.asm:\nb.asm:\n");
}

// Writes an input, "in.asm", and a hard link to it, "link.asm", and gives the input's path.
std::string writeInputAndLink(const std::string& dir) {
    std::string input = dir + "/in.asm";
    std::ofstream(input, std::ios::binary) << ";***DT\n";
    std::filesystem::create_hard_link(input, dir + "/link.asm");
    return input;
}

// Each with the run's files listed as tried only, and as opened, as the scan lists them.
class RefusedReplacing : public DependencyFileWriting,
                         public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedReplacing, TheOutputOrAFileOfTheList) {
    const std::string output = makeOutput();
    const std::string input = writeInputAndLink(dir);
    struct ReplaceCase {
        const char* name;
        std::string path;
        std::string target;
    };
    const ReplaceCase cases[] = {
        {"the output", output, "t"},
        {"the target, by name", dir + "/groups.txt", dir + "/groups.txt"},
        {"an input", input, "t"},
        {"an input by another name", dir + "/link.asm", "t"},
        {"a listed file that is missing", dir + "/missing.asm", "t"},
    };
    for (const ReplaceCase& replace : cases) {
        SCOPED_TRACE(replace.name);
        request.path = replace.path;
        request.target = replace.target;
        list({input, dir + "/missing.asm"}, GetParam());
        EXPECT_FALSE(writeDependencyFile(request, context));
        EXPECT_EQ(textOf(output) + textOf(input), "groups\n;***DT\n");
        EXPECT_FALSE(std::filesystem::exists(dir + "/groups.txt") ||
                     std::filesystem::exists(dir + "/missing.asm"));
    }
}

INSTANTIATE_TEST_SUITE_P(DependencyFileWriting, RefusedReplacing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& listed) {
                             return listed.param ? "Opened" : "Tried";
                         });

// An input is the file it was when opened: moved away since, under its new name too.
TEST_F(DependencyFileWriting, RefusesToReplaceAnInputMovedSinceItWasOpened) {
    const std::string input = writeInputAndLink(dir);
    list({input}, true);
    const std::string moved = dir + "/moved.asm";
    std::filesystem::rename(input, moved);
    request.path = moved;
    EXPECT_FALSE(writeDependencyFile(request, context));
    EXPECT_EQ(textOf(moved), ";***DT\n");
}

TEST_F(DependencyFileWriting, GoesOutWholeWhenLongerThanItsBuffer) {
    std::vector<std::string> paths;
    std::string expected = "t:";
    std::string emptyRules;
    // The 4000 names make about 226,000 bytes of rules against a buffer of 65,536, so it fills
    // three times and a last part remains for the final flush. A byte lost or doubled where one
    // buffer ends would break the comparison.
    for (int file = 0; file < 4000; ++file) {
        paths.push_back("a directory/file " + std::to_string(file) + ".asm");
        const std::string escaped = "a\\ directory/file\\ " + std::to_string(file) + ".asm";
        expected += " " + escaped;
        emptyRules += escaped + ":\n";
    }
    EXPECT_EQ(write(paths), expected + "\n" + emptyRules);
}

TEST_F(DependencyFileWriting, RefusesAListCutShortForWantOfMemory) {
    list({"ok.asm"});
    // Set after list(), which would clear it, and for the same reason the writer is called
    // directly here and not through write().
    context.filesRead.incomplete = true;
    EXPECT_FALSE(writeDependencyFile(request, context));
    EXPECT_FALSE(std::filesystem::exists(request.path));
}

}  // namespace
}  // namespace kaldrex
