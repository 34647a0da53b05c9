// SPDX-License-Identifier: MIT
// The thread count from KALDREX_JOBS or from the processors the process may use.
#include "parallel/thread_count.h"

#include "platform/platform.h"

namespace kaldrex {

namespace {

// The count that `setting` asks for, or 0 when it asks for none.
unsigned askedCount(const char* setting) {
    if (setting == nullptr || *setting == '\0') {
        return 0;
    }
    unsigned value = 0;
    const char* at = setting;
    for (; *at >= '0' && *at <= '9'; ++at) {
        // Saturates: every value past the bound counts as the bound.
        value = value > kMaxScanThreads ? value : value * 10 + static_cast<unsigned>(*at - '0');
    }
    if (*at != '\0') {
        return 0;
    }
    return value > kMaxScanThreads ? kMaxScanThreads : value;
}

}  // namespace

unsigned scanThreadCount(const char* setting) {
    const unsigned asked = askedCount(setting);
    if (asked >= 1) {
        return asked;
    }
    const unsigned usable = usableProcessorCount();
    return usable < kDefaultScanThreads ? usable : kDefaultScanThreads;
}

bool threadCountAsked(const char* setting) {
    return askedCount(setting) >= 1;
}

}  // namespace kaldrex
