// SPDX-License-Identifier: MIT
// Runs a fuzz target without libFuzzer, which a build for another machine lacks: each file
// named on the command line, then COUNT inputs of up to MOST bytes made from a fixed seed,
// bytes of the markup mixed with any others. A target aborts on a finding, which fails the run.
//
//   <target> COUNT MOST [FILE...]
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> randomInput(std::mt19937& random, std::size_t most) {
    static constexpr std::uint8_t kMarkup[] = {'\n', ';', '/', '$', '*', 't',  'T',  'p',
                                               'P',  'D', ' ', '=', '@', '\0', '\r', 0x80};
    // Short inputs often, and now and then one near the largest, where blocks end.
    const std::size_t size = random() % 4 == 0 ? most - random() % std::min<std::size_t>(most, 200)
                                               : random() % std::min<std::size_t>(most, 400);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        byte = random() % 3 == 0 ? static_cast<std::uint8_t>(random())
                                 : kMarkup[random() % sizeof kMarkup];
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: <target> COUNT MOST [FILE...]\n", stderr);
        return 2;
    }
    for (int k = 3; k < argc; ++k) {
        std::ifstream file(argv[k], std::ios::binary);
        if (!file.is_open()) {
            std::fprintf(stderr, "cannot open %s\n", argv[k]);
            return 2;
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    const unsigned long count = std::strtoul(argv[1], nullptr, 10);
    const std::size_t most = std::strtoul(argv[2], nullptr, 10);
    std::mt19937 random(20240611);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same inputs each run
    for (unsigned long k = 0; k < count; ++k) {
        const std::vector<std::uint8_t> bytes = randomInput(random, most);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%d files and %lu made inputs, no finding\n", argc - 3, count);
    return 0;
}
