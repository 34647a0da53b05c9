// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kaldrex {
namespace {

#ifndef _WIN32
// The descriptors open below `limit`, one by one.
std::size_t openBelow(rlim_t limit) {
    std::size_t open = 0;
    for (rlim_t fd = 0; fd < limit; ++fd) {
        open += ::fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1 : 0;
    }
    return open;
}
#endif

// A run with threads opens no more of a deep include chain than one thread could, only if the
// room it counts on is the room the process has: a descriptor that a parent handed down far
// above the lowest free one takes room too.
TEST(DescriptorRoom, CountsEveryOpenDescriptorBelowTheLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on open files to lower";
#else
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    constexpr rlim_t kLimit = 64;
    if (saved.rlim_max < kLimit) {
        GTEST_SKIP() << "the hard limit allows too few open files";
    }
    rlimit lowered = saved;
    lowered.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int handedDown = ::fcntl(2, F_DUPFD_CLOEXEC, 40);
    const std::size_t withIt = kLimit - openBelow(kLimit);
    const std::size_t roomWithIt = descriptorRoom();
    ::close(handedDown);
    const std::size_t roomWithout = descriptorRoom();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GE(handedDown, 40);
    EXPECT_EQ(roomWithIt, withIt);
    EXPECT_EQ(roomWithout, withIt + 1);
#endif
}

}  // namespace
}  // namespace kaldrex
