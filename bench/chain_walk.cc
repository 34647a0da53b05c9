// SPDX-License-Identifier: MIT
// The chain walk: from the file named on the command line, opens and reads each file and goes
// on to the one its first $include line names, and does nothing else: no look at the file,
// no lock, no close, no scan and no output. On an include chain, where each file's name is
// known only once the file before it is read, no tool can take less time than this, however
// many threads it has. POSIX only, as is bench/run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kReadSize = std::size_t{64} * 1024;
constexpr std::string_view kInclude = "$include ";

// The name on the first $include line of `text`, or nothing.
std::string_view includedName(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.substr(0, kInclude.size()) == kInclude) {
            std::string_view name = line.substr(kInclude.size());
            while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) {
                name.remove_suffix(1);
            }
            return name;
        }
        at = end + 1;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kaldrex_chain_walk FIRST\n");
        return 2;
    }
    static char text[kReadSize];
    std::string path = argv[1];
    unsigned long files = 0;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
        const ssize_t got = ::read(fd, text, sizeof text);
        if (got < 0) {
            std::perror(path.c_str());
            return 1;
        }
        ++files;
        const std::string_view name =
            includedName(std::string_view(text, static_cast<std::size_t>(got)));
        if (name.empty()) {
            break;
        }
        path.assign(name);
    }
    std::printf("%lu\n", files);
    return 0;
}
