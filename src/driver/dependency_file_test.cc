// SPDX-License-Identifier: MIT
// The dependency file as written: make's escapes at their edges, and the paths and lists
// that cannot be written.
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
        dir = (std::filesystem::temp_directory_path() /
               ("kaldrex_depfile_" + std::to_string(seed()) + std::to_string(seed())))
                  .string();
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        request.wanted = true;
        request.path = dir + "/deps.d";
        request.target = "t";
        files.wanted = true;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes the file for `paths` and gives its text, or "<none>" when there is no file.
    std::string write(const std::vector<std::string>& paths, bool expectWritten = true) {
        for (const std::string& path : paths) {
            noteFileRead(files, path);
        }
        EXPECT_EQ(writeDependencyFile(request, files), expectWritten);
        std::ifstream in(request.path, std::ios::binary);
        if (!in) {
            return "<none>";
        }
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir;
    DependencyFileRequest request;
    FilesRead files;
};

struct EscapeCase {
    const char* path;
    const char* escaped;
};

TEST_F(DependencyFileWriting, EscapesPathsTheWayMakeReadsThem) {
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
        files = FilesRead{};
        files.wanted = true;
        request.target = escape.path;
        std::string expected;
        expected.append(escape.escaped).append(": ").append(escape.escaped).append("\n");
        expected.append(escape.escaped).append(":\n");
        EXPECT_EQ(write({escape.path}), expected);
    }
}

TEST_F(DependencyFileWriting, GoesOutWholeWhenLongerThanItsBuffer) {
    std::vector<std::string> paths;
    std::string expected = "t:";
    std::string emptyRules;
    for (int file = 0; file < 4000; ++file) {
        paths.push_back("a directory/file " + std::to_string(file) + ".asm");
        const std::string escaped = "a\\ directory/file\\ " + std::to_string(file) + ".asm";
        expected += " " + escaped;
        emptyRules += escaped + ":\n";
    }
    EXPECT_EQ(write(paths), expected + "\n" + emptyRules);
}

TEST_F(DependencyFileWriting, RefusesWhatMakeCouldNotReadAndLeavesNoFile) {
    for (const char* path : {"a\nb", "a\rb"}) {
        SCOPED_TRACE(path);
        files = FilesRead{};
        files.wanted = true;
        request.target = "t";
        EXPECT_EQ(write({"ok.asm", path}, false), "<none>");
        files = FilesRead{};
        files.wanted = true;
        request.target = path;
        EXPECT_EQ(write({"ok.asm"}, false), "<none>");
    }
    files = FilesRead{};
    files.wanted = true;
    files.incomplete = true;  // memory ran out while the run noted its files
    request.target = "t";
    EXPECT_EQ(write({"ok.asm"}, false), "<none>");
}

}  // namespace
}  // namespace kaldrex
