// SPDX-License-Identifier: MIT
// Fuzzes whole runs: random command-line words, run in a fresh scratch directory holding a
// few sources and an old output file. A run must give 0, 4 or 8 (4 exactly when there are
// no words), and may change no file but the ones its -o words name.
//
// Input: the words, separated by NUL bytes. Words that could reach outside the scratch
// directory (any "/" but the first character of an option word) are not run.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_tool.h"

namespace {

constexpr std::size_t kMostWords = 16;

const std::map<std::string, std::string> kFixtures = {
    {"a.asm", ";***DT a\n;tp=@ x\n$include b.asm\n/***DT+ s\r\ntp = @,y\r\n/*end*/\n"},
    {"b.asm", "$include a.asm\n;***DT b\n;tp=@@ z\n\x1a"},
    {"c.asm,", "$include c.asm,,\n;***DT+ c\n$include a.asm\n;end\n"},
    {"out.txt", "old\r\n\x1a"},
};

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isOptionWord(const std::string& word) {
    return !word.empty() && (word[0] == '-' || word[0] == '/');
}

// Splits the words and gives the paths that -o words may write; false for words not run.
bool wordsOf(std::string_view input, std::vector<std::string>& words,
             std::set<std::string>& outputs) {
    std::size_t from = 0;
    while (from <= input.size() && words.size() < kMostWords) {
        const std::size_t end = std::min(input.find('\0', from), input.size());
        words.emplace_back(input.substr(from, end - from));
        from = end + 1;
    }
    bool inOptions = true;
    for (const std::string& word : words) {
        inOptions = inOptions && isOptionWord(word);
        if (word.find('/', inOptions ? 1 : 0) != std::string::npos) {
            return false;
        }
        if (inOptions && word.size() > 2 && (word[1] == 'o' || word[1] == 'O')) {
            outputs.insert(word.substr(2));
        }
    }
    return true;
}

int runInScratch(std::vector<std::string>& words) {
    std::vector<char*> argv{const_cast<char*>("kaldrex")};
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // The run closes standard output at its end; each run gets a fresh one.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0 || ::dup2(devNull, 1) < 0) {
        std::abort();
    }
    ::close(devNull);
    return kaldrex::runTool(std::span<char*>(argv.data(), argv.size()));
}

std::string scratchBase;
std::string startDir;

void removeScratchBase() {
    std::error_code ignored;
    std::filesystem::remove_all(scratchBase, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char scratch[] = "/tmp/kaldrex-command-line-fuzz-XXXXXX";
    if (::mkdtemp(scratch) == nullptr) {
        std::abort();
    }
    scratchBase = scratch;
    startDir = std::filesystem::current_path().string();
    std::atexit(removeScratchBase);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    std::set<std::string> outputs;
    if (size > 0 &&
        !wordsOf(std::string_view(reinterpret_cast<const char*>(data), size), words, outputs)) {
        return 0;
    }
    namespace fs = std::filesystem;
    const std::string dir = scratchBase + "/run";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directory(dir);
    for (const auto& [name, contents] : kFixtures) {
        std::ofstream(dir + "/" + name, std::ios::binary) << contents;
    }
    if (::chdir(dir.c_str()) != 0) {
        std::abort();
    }
    const int status = runInScratch(words);
    if (!(status == 0 || status == 8 || (status == 4 && words.empty())) ||
        (words.empty() && status != 4)) {
        std::abort();
    }
    for (const auto& [name, contents] : kFixtures) {
        if (outputs.count(name) == 0 && readWhole(name) != contents) {
            std::abort();
        }
    }
    if (::chdir(startDir.c_str()) != 0) {
        std::abort();
    }
    return 0;
}
