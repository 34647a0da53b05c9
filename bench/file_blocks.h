// SPDX-License-Identifier: MIT
// The limit programs' reading: each file named on the command line in 1 MiB blocks, through
// the platform layer that the tool reads with, into a buffer that begins at a 64-byte
// boundary as the tool's do: a yardstick that read into a worse place than the tool would
// make the tool look better than it is. `--offset=N` as the first argument reads N bytes
// past that boundary instead, to show what the machine charges for a misaligned read.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/nothrow_memory.h"
#include "platform/platform.h"

namespace kaldrex::bench {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::string_view kOffsetOption = "--offset=";

// Takes `--offset=N` off the front of the arguments, if it is there; false when N is no
// number below kBlockAlignment.
inline bool takeOffsetOption(int& first, int argc, char** argv, std::size_t& offset) {
    offset = 0;
    if (argc <= first ||
        std::string_view(argv[first]).substr(0, kOffsetOption.size()) != kOffsetOption) {
        return true;
    }
    const char* const digits = argv[first] + kOffsetOption.size();
    const char* const end = digits + std::strlen(digits);
    const auto [stop, error] = std::from_chars(digits, end, offset);
    ++first;
    return error == std::errc{} && stop == end && offset < kBlockAlignment;
}

// Hands each block of the files named by the arguments to `eachBlock(begin, end)`, from one
// buffer allocated once. False, after saying why, when a file cannot be opened.
template <typename EachBlock>
bool forEachBlock(int argc, char** argv, EachBlock&& eachBlock) {
    int first = 1;
    std::size_t offset = 0;
    if (!takeOffsetOption(first, argc, argv, offset)) {
        std::fprintf(stderr, "%s: --offset= takes 0 to %zu\n", argv[0], kBlockAlignment - 1);
        return false;
    }
    const AlignedBytes storage = allocateAlignedBytes(kBlockSize + offset);
    if (storage.bytes == nullptr) {
        std::perror(argv[0]);
        return false;
    }
    char* const block = storage.bytes + offset;
    // Touched once, as the tool's buffers are by their first use, so that no run counts the
    // page faults of a fresh buffer.
    std::memset(block, 0, kBlockSize);
    for (int i = first; i < argc; ++i) {
        FileFacts facts;
        const int fd = openForReading(argv[i], facts);
        if (fd == kNoFile) {
            std::perror(argv[i]);
            return false;
        }
        long got = 0;
        while ((got = readSome(fd, block, kBlockSize)) > 0) {
            eachBlock(static_cast<const char*>(block), block + got);
        }
        closeFile(fd);
    }
    return true;
}

}  // namespace kaldrex::bench
