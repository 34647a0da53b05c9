// SPDX-License-Identifier: MIT
// The read limit: reads each file in 1 MiB blocks and counts its line feeds with memchr. No
// streaming tool that looks at every line can take less time than this.
#include <cstdio>
#include <cstring>

#include "file_blocks.h"

int main(int argc, char** argv) {
    unsigned long long lineFeeds = 0;
    const bool allRead =
        kaldrex::bench::forEachBlock(argc, argv, [&](const char* next, const char* end) {
            while (const void* lf = std::memchr(next, '\n', static_cast<std::size_t>(end - next))) {
                ++lineFeeds;
                next = static_cast<const char*>(lf) + 1;
            }
        });
    if (!allRead) {
        return 1;
    }
    std::printf("%llu\n", lineFeeds);
    return 0;
}
