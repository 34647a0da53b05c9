// SPDX-License-Identifier: MIT
// Starts N copies of a command at once, copy k on the arguments listed in LIST.k (one to a
// line), each writing a new file OUT.k of its own, and waits for them all: what N independent
// one-thread processes take for the work of one, the yardstick of how far this machine scales
// on it. Fails when any copy fails. POSIX only, as is bench/run.
//
//   kaldrex_at_once N LIST OUT COMMAND [ARGUMENT...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The command line of copy k: the command and its arguments, then those of LIST.k.
bool argumentsOf(const std::string& list, int argc, char** argv, std::vector<std::string>& out) {
    out.assign(argv + 4, argv + argc);
    std::ifstream lines(list);
    if (!lines) {
        return false;
    }
    for (std::string line; std::getline(lines, line);) {
        out.push_back(line);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: kaldrex_at_once N LIST OUT COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    // Every command line is read before the first copy starts, so that none waits for it.
    std::vector<std::vector<std::string>> lines(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        if (!argumentsOf(std::string(argv[2]) + "." + std::to_string(k), argc, argv, lines[k])) {
            std::fprintf(stderr, "kaldrex_at_once: cannot read %s.%d\n", argv[2], k);
            return 1;
        }
    }
    std::vector<pid_t> started;
    for (int k = 0; k < count; ++k) {
        const std::string out = std::string(argv[3]) + "." + std::to_string(k);
        ::unlink(out.c_str());
        std::vector<char*> words;
        for (std::string& word : lines[k]) {
            words.push_back(word.data());
        }
        words.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                         0644);
        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            std::fprintf(stderr, "kaldrex_at_once: cannot start %s\n", words[0]);
            return 1;
        }
        started.push_back(pid);
    }
    int status = 0;
    for (const pid_t pid : started) {
        int waited = 0;
        if (::waitpid(pid, &waited, 0) != pid || !WIFEXITED(waited) || WEXITSTATUS(waited) != 0) {
            status = 1;
        }
    }
    return status;
}
