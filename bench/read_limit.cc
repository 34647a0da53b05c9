// SPDX-License-Identifier: MIT
// The read limit: reads each file in 1 MiB blocks and counts its line feeds with memchr. No
// streaming tool that looks at every line can take less time than this.
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

}  // namespace

int main(int argc, char** argv) {
    const auto block = std::make_unique<char[]>(kBlockSize);
    unsigned long long lineFeeds = 0;
    for (int i = 1; i < argc; ++i) {
        kaldrex::FileFacts facts;
        const int fd = kaldrex::openForReading(argv[i], facts);
        if (fd == kaldrex::kNoFile) {
            std::perror(argv[i]);
            return 1;
        }
        long got = 0;
        while ((got = kaldrex::readSome(fd, block.get(), kBlockSize)) > 0) {
            const char* next = block.get();
            const char* const end = next + got;
            while (const void* lf = std::memchr(next, '\n', static_cast<std::size_t>(end - next))) {
                ++lineFeeds;
                next = static_cast<const char*>(lf) + 1;
            }
        }
        kaldrex::closeFile(fd);
    }
    std::printf("%llu\n", lineFeeds);
    return 0;
}
