// SPDX-License-Identifier: MIT
// Line feed expansion, one memchr and one memcpy per line instead of a branch per byte.
#include "common/line_feeds.h"

#include <cstring>

namespace kaldrex {

std::size_t expandLineFeeds(std::string_view text, char* out) {
    const char* next = text.data();
    const char* const end = next + text.size();
    char* const outStart = out;
    while (next < end) {
        const auto remaining = static_cast<std::size_t>(end - next);
        const auto* lf = static_cast<const char*>(std::memchr(next, '\n', remaining));
        const std::size_t run = lf ? static_cast<std::size_t>(lf - next) : remaining;
        std::memcpy(out, next, run);
        out += run;
        next += run;
        if (lf) {
            out[0] = '\r';
            out[1] = '\n';
            out += 2;
            ++next;
        }
    }
    return static_cast<std::size_t>(out - outStart);
}

}  // namespace kaldrex
