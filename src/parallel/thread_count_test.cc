// SPDX-License-Identifier: MIT
#include "parallel/thread_count.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/platform.h"

namespace kaldrex {
namespace {

TEST(ScanThreadCount, AWholeNumberAndNothingElseIsTaken) {
    const unsigned usable = usableProcessorCount();
    const unsigned byDefault = usable < kDefaultScanThreads ? usable : kDefaultScanThreads;
    struct Case {
        const char* setting = nullptr;
        unsigned threads = 0;
        bool asked = false;  // a count that KALDREX_JOBS asks for, not the default
    };
    const Case cases[] = {
        {"1", 1, true},
        {"3", 3, true},
        {"007", 7, true},
        {"64", 64, true},
        {"65", 64, true},
        {"100000000000000000000", 64, true},  // past every integer type, still the bound
        {nullptr, byDefault},
        {"", byDefault},
        {"0", byDefault},
        {"000", byDefault},
        {"4x", byDefault},
        {"100x", byDefault},  // past the bound, but not a number
        {"4 ", byDefault},
        {" 4", byDefault},
        {"-2", byDefault},
        {"+2", byDefault},
        {"2.5", byDefault},
        {"many", byDefault},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.setting == nullptr ? "unset" : item.setting);
        EXPECT_EQ(scanThreadCount(item.setting), item.threads);
        EXPECT_EQ(threadCountAsked(item.setting), item.asked);
    }
}

TEST(ScanThreadCount, ByDefaultNeverMoreThanTheUsableProcessors) {
    const unsigned threads = scanThreadCount(nullptr);
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, kDefaultScanThreads);
    EXPECT_LE(threads, usableProcessorCount());
}

#if defined(__linux__)
// The usable processors and the default thread count with the calling thread kept to one
// processor; the thread's mask is put back after.
struct OnOneProcessor {
    unsigned usable = 0;
    unsigned threads = 0;
    unsigned asked = 0;
};

bool measureOnOneProcessor(OnOneProcessor& seen) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    if (::sched_getaffinity(0, sizeof saved, &saved) != 0) {
        return false;
    }
    int first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) {
        return false;
    }
    seen.usable = usableProcessorCount();
    seen.threads = scanThreadCount(nullptr);
    seen.asked = scanThreadCount("4");
    return ::sched_setaffinity(0, sizeof saved, &saved) == 0;
}

// A process kept to one processor (taskset, a container's cpuset) scans with one thread.
TEST(ScanThreadCount, ByDefaultFollowsTheAffinityMask) {
    OnOneProcessor seen;
    ASSERT_TRUE(measureOnOneProcessor(seen));
    EXPECT_EQ(seen.usable, 1u);
    EXPECT_EQ(seen.threads, 1u);
    EXPECT_EQ(seen.asked, 4u);  // KALDREX_JOBS still says how many
}
#endif

}  // namespace
}  // namespace kaldrex
