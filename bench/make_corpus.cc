// SPDX-License-Identifier: MIT
// Writes the benchmark inputs: a deterministic, seeded corpus of source files in four shapes.
//
//   kaldrex_corpus tree  DIR BYTES SEED   many .asm and .c files with $include lines between them
//   kaldrex_corpus root  DIR BYTES SEED   the same tree, reached from one root.asm by $include
//   kaldrex_corpus groups DIR BYTES SEED  8 inputs of nothing but groups: output-heavy
//   kaldrex_corpus big   DIR BYTES SEED   one file with the same mix of lines (no includes)
//   kaldrex_corpus chain DIR DEPTH SEED   DEPTH files, each including the next
//   kaldrex_corpus line  DIR BYTES SEED   one file that is a single line without a line feed
//
// Every shape writes DIR/inputs.txt (the paths to hand to kaldrex, one a line) and DIR/files.txt
// (every file the run reads, for the programs that do not follow includes). Paths are relative
// to DIR, where the benchmark runs.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "corpus_lines.h"

namespace {

using namespace kaldrex::bench;

// A place for an $include line at or before `at` where no group is open: the first line, or
// behind an empty line. Groups hold no empty lines, and one ends any group of implicit end.
std::size_t spotOutsideGroups(const std::vector<std::string>& lines, std::size_t at) {
    while (at > 0 && !lines[at - 1].empty()) {
        --at;
    }
    return at;
}

void writeFile(const std::string& path, const std::vector<std::string>& lines, bool crlf) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (const std::string& line : lines) {
        std::fputs(line.c_str(), file);
        std::fputs(crlf ? "\r\n" : "\n", file);
    }
    std::fclose(file);
}

void writeList(const std::string& dir, const char* name, const std::vector<std::string>& paths) {
    writeFile(dir + "/" + name, paths, false);
}

void makeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// File sizes spread over 1 KiB to 256 KiB, most of them small, as in a real tree.
std::size_t treeFileSize(Random& random) {
    const std::size_t shift = 10 + random.below(9);
    return (std::size_t{1} << shift) / 2 + random.below(std::size_t{1} << shift);
}

void makeTree(const std::string& dir, std::size_t bytes, Random& random, bool fromOneRoot) {
    struct TreeFile {
        std::string path;
        std::size_t size;
        std::vector<std::size_t> includes;
        bool included = false;
    };
    std::vector<TreeFile> files;
    for (std::size_t total = 0; total < bytes;) {
        const std::size_t index = files.size();
        const std::string subdir = "src/d" + std::to_string(index / 100);
        if (index % 100 == 0) {
            makeDirectory(dir + "/" + subdir);
        }
        const char* extension = random.chance(50) ? ".asm" : ".c";
        files.push_back(
            {subdir + "/f" + std::to_string(index) + extension, treeFileSize(random), {}, false});
        total += files.back().size;
    }
    // Half the files are included by one of the 50 files before them: no cycles, each file read
    // once.
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (random.chance(50)) {
            const std::size_t window = std::min<std::size_t>(i, 50);
            files[i - 1 - random.below(window)].includes.push_back(i);
            files[i].included = true;
        }
    }
    std::vector<std::string> inputs;
    std::vector<std::string> all;
    for (const TreeFile& file : files) {
        const bool assembly = file.path.ends_with(".asm");
        std::vector<std::string> lines =
            fileLines(random, assembly ? Style::kSemicolon : Style::kSlashStar, file.size);
        for (std::size_t child : file.includes) {
            const std::size_t at = spotOutsideGroups(lines, random.below(lines.size() + 1));
            const std::string include =
                "$include " + files[child].path + (random.chance(10) ? "," : "");
            lines.insert(lines.begin() + static_cast<long>(at), include);
        }
        writeFile(dir + "/" + file.path, lines, random.chance(10));
        all.push_back(file.path);
        if (!file.included) {
            inputs.push_back(file.path);
        }
    }
    if (fromOneRoot) {
        // The commonest call: one top file whose $include lines reach the whole tree.
        std::vector<std::string> root;
        for (const std::string& input : inputs) {
            root.push_back("$include " + input);
        }
        writeFile(dir + "/root.asm", root, false);
        all.push_back("root.asm");
        inputs = {"root.asm"};
    }
    writeList(dir, "inputs.txt", inputs);
    writeList(dir, "files.txt", all);
}

// Eight inputs where every line belongs to a group, so the output is larger than the input.
void makeGroups(const std::string& dir, std::size_t bytes, Random& random) {
    std::vector<std::string> inputs;
    for (int input = 0; input < 8; ++input) {
        std::vector<std::string> lines;
        std::size_t total = 0;
        for (std::size_t group = 0; total < bytes / 8; ++group) {
            lines.push_back(";***DT group " + std::to_string(group));
            for (std::size_t line = 0; line < 12; ++line) {
                lines.push_back(";tp=@ value " + std::to_string(line) + " " +
                                codeLine(random, Style::kSemicolon));
                total += lines.back().size() + 1;
            }
        }
        inputs.push_back("groups" + std::to_string(input) + ".asm");
        writeFile(dir + "/" + inputs.back(), lines, false);
    }
    writeList(dir, "inputs.txt", inputs);
    writeList(dir, "files.txt", inputs);
}

void makeBig(const std::string& dir, std::size_t bytes, Random& random) {
    std::vector<std::string> lines;
    // Alternating stretches of assembly and C, 1 MiB each, all with LF line ends.
    for (std::size_t total = 0; total < bytes; total += std::size_t{1} << 20) {
        const Style style = (total >> 20) % 2 ? Style::kSlashStar : Style::kSemicolon;
        std::vector<std::string> stretch = fileLines(random, style, std::size_t{1} << 20);
        lines.insert(lines.end(), stretch.begin(), stretch.end());
    }
    writeFile(dir + "/big.asm", lines, false);
    writeList(dir, "inputs.txt", {"big.asm"});
    writeList(dir, "files.txt", {"big.asm"});
}

void makeChain(const std::string& dir, std::size_t depth, Random& random) {
    makeDirectory(dir + "/chain");
    std::vector<std::string> all;
    for (std::size_t i = 0; i < depth; ++i) {
        all.push_back("chain/c" + std::to_string(i) + ".asm");
    }
    for (std::size_t i = 0; i < depth; ++i) {
        std::vector<std::string> lines = fileLines(random, Style::kSemicolon, 300);
        if (i + 1 < depth) {
            const std::size_t at = spotOutsideGroups(lines, lines.size() / 2);
            lines.insert(lines.begin() + static_cast<long>(at), "$include " + all[i + 1]);
        }
        writeFile(dir + "/" + all[i], lines, false);
    }
    writeList(dir, "inputs.txt", {all[0]});
    writeList(dir, "files.txt", all);
}

void makeLine(const std::string& dir, std::size_t bytes, Random& random) {
    std::FILE* file = std::fopen((dir + "/line.asm").c_str(), "wb");
    std::string chunk;
    for (std::size_t written = 0; written < bytes; written += chunk.size()) {
        chunk = codeLine(random, Style::kSemicolon) + " ";
        chunk.resize(std::min(chunk.size(), bytes - written));
        std::fputs(chunk.c_str(), file);
    }
    std::fclose(file);
    writeList(dir, "inputs.txt", {"line.asm"});
    writeList(dir, "files.txt", {"line.asm"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: kaldrex_corpus tree|root|groups|big|chain|line DIR SIZE SEED\n", stderr);
        return 2;
    }
    const std::string_view shape = argv[1];
    const std::string dir = argv[2];
    const auto size = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
    Random random{std::strtoull(argv[4], nullptr, 10)};
    makeDirectory(dir);
    if (shape == "tree" || shape == "root") {
        makeDirectory(dir + "/src");
        makeTree(dir, size, random, shape == "root");
    } else if (shape == "groups") {
        makeGroups(dir, size, random);
    } else if (shape == "big") {
        makeBig(dir, size, random);
    } else if (shape == "chain") {
        makeChain(dir, size, random);
    } else if (shape == "line") {
        makeLine(dir, size, random);
    } else {
        std::fputs("unknown shape\n", stderr);
        return 2;
    }
    return 0;
}
