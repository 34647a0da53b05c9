// SPDX-License-Identifier: MIT
// Line generation for the benchmark corpus: code, comments and DT groups of both styles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaldrex::bench {

// A small generator of our own, so a seed gives the same corpus with every library.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }
};

enum class Style { kSemicolon, kSlashStar };

// One ordinary line of code, never markup.
std::string codeLine(Random& random, Style style);

// Lines of ordinary code, comments and groups until `bytes` are reached; about 15 % of the
// lines belong to groups, a few are longer than 255 characters. Lines have no line feeds.
std::vector<std::string> fileLines(Random& random, Style style, std::size_t bytes);

// The lines joined, each followed by a line feed.
std::string joinedLines(const std::vector<std::string>& lines);

}  // namespace kaldrex::bench
