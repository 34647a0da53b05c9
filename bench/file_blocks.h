// SPDX-License-Identifier: MIT
// The limit programs' reading: each file named on the command line in 1 MiB blocks, through
// the platform layer that the tool reads with.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace kaldrex::bench {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Hands each block of the files named by argv[1] onward to `eachBlock(begin, end)`, from one
// buffer allocated once. False, after saying why, when a file cannot be opened.
template <typename EachBlock>
bool forEachBlock(int argc, char** argv, EachBlock&& eachBlock) {
    const auto block = std::make_unique<char[]>(kBlockSize);
    for (int i = 1; i < argc; ++i) {
        FileFacts facts;
        const int fd = openForReading(argv[i], facts);
        if (fd == kNoFile) {
            std::perror(argv[i]);
            return false;
        }
        long got = 0;
        while ((got = readSome(fd, block.get(), kBlockSize)) > 0) {
            eachBlock(static_cast<const char*>(block.get()), block.get() + got);
        }
        closeFile(fd);
    }
    return true;
}

}  // namespace kaldrex::bench
