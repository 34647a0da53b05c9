// SPDX-License-Identifier: MIT
// The schedule noise of test builds (KALDREX_SCHEDULE_NOISE): at each meeting point a thread
// goes on at once, yields, or sleeps up to 200 microseconds, as a generator seeded by
// KALDREX_NOISE_SEED decides. Each thread draws from its own generator, seeded from the run's
// seed and the order in which the threads first met a point, so that a seed replays the
// same draws; the machine still decides the rest.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "parallel/pool_lock.h"

#if defined(KALDREX_SCHEDULE_NOISE)
namespace kaldrex {
namespace {

std::uint64_t runSeed() {
    static const std::uint64_t seed = [] {
        const char* const setting = std::getenv("KALDREX_NOISE_SEED");
        if (setting != nullptr && *setting != '\0') {
            return static_cast<std::uint64_t>(std::strtoull(setting, nullptr, 10));
        }
        return static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    return seed;
}

// splitmix64: good enough draws from consecutive seeds.
std::uint64_t nextDraw(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBULL;
    return mixed ^ (mixed >> 31U);
}

// How many threads have met a point so far.
std::uint64_t nextThread() {
    static std::atomic<std::uint64_t> seen = 0;
    return seen.fetch_add(1);
}

}  // namespace

void scheduleNoise(MeetingPoint point) {
    thread_local std::uint64_t state = runSeed() * 1000003U + nextThread();
    const std::uint64_t draw = nextDraw(state) + static_cast<std::uint64_t>(point);
    const auto choice = static_cast<unsigned>(draw % 100U);
    if (choice < 55U) {
        return;
    }
    if (choice < 85U) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds((draw >> 8U) % 200U));
}

}  // namespace kaldrex
#endif
