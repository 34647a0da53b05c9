// SPDX-License-Identifier: MIT
// The pool's mutex and the lock that holds it, annotated for Clang's thread-safety analysis
// (-Wthread-safety), and the schedule noise of test builds.
//
// The analysis names what guards a field by an expression the field's struct can spell. A
// task cannot spell the pool it is in, and a run has one pool, so the pool's mutex goes by
// one name, kPoolMutex: an empty object that holds nothing and only names the capability
// that a PoolLock holds. Fields only the committer touches are guarded by kCommitter, which
// the committer holds for the whole of scanInputs and no worker ever holds.
//
// Built with KALDREX_SCHEDULE_NOISE, every lock, release, wait, wakeup, block published and
// file opened in the engine first yields or sleeps for a while drawn from a generator seeded
// by KALDREX_NOISE_SEED (a number; unset, a seed from the clock, which a run does not
// repeat), so that the tests meet interleavings a quiet machine never shows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Attributes can only be spelt by macros.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#if defined(__clang__)
#define KALDREX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KALDREX_THREAD_ATTRIBUTE(x)
#endif
#define KALDREX_CAPABILITY(name) KALDREX_THREAD_ATTRIBUTE(capability(name))
#define KALDREX_SCOPED_CAPABILITY KALDREX_THREAD_ATTRIBUTE(scoped_lockable)
#define KALDREX_GUARDED_BY(x) KALDREX_THREAD_ATTRIBUTE(guarded_by(x))
#define KALDREX_PT_GUARDED_BY(x) KALDREX_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define KALDREX_REQUIRES(...) KALDREX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define KALDREX_ACQUIRE(...) KALDREX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define KALDREX_RELEASE(...) KALDREX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define KALDREX_EXCLUDES(...) KALDREX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define KALDREX_NO_THREAD_SAFETY_ANALYSIS KALDREX_THREAD_ATTRIBUTE(no_thread_safety_analysis)
// NOLINTEND(cppcoreguidelines-macro-usage)

namespace kaldrex {

// Names for the analysis only; see the top of this file.
struct KALDREX_CAPABILITY("mutex") PoolMutexName {};
struct KALDREX_CAPABILITY("role") CommitterName {};
inline constexpr PoolMutexName kPoolMutex;
inline constexpr CommitterName kCommitter;

// Where the engine's threads meet, for the schedule noise.
enum class MeetingPoint : std::uint8_t { kLock, kUnlock, kWait, kWake, kPublish, kOpen };

#if defined(KALDREX_SCHEDULE_NOISE)
void scheduleNoise(MeetingPoint point);
#else
inline void scheduleNoise(MeetingPoint /*point*/) {}
#endif

// The committer takes its role at the start of scanInputs and keeps it to the end.
inline void takeCommitterRole() KALDREX_ACQUIRE(kCommitter) KALDREX_NO_THREAD_SAFETY_ANALYSIS {}
inline void leaveCommitterRole() KALDREX_RELEASE(kCommitter) KALDREX_NO_THREAD_SAFETY_ANALYSIS {}

// The pool's mutex is held for a few hundred nanoseconds at a time, while a thread that
// sleeps on it and is woken costs two system calls and microseconds: so a thread that finds
// it held tries again for a little while before it sleeps. With eight threads on the tree
// the wakeups went from a tenth of all their time to almost none, and the run took 0.83 of
// the time. 2000 tries (about 70 µs of pauses there) rather than 200: with eight threads on the
// tree from one root, where every worker publishes blocks and splices files under the mutex,
// more than half of the sleeps were on it, and the run took 0.92 of the time (41 paired runs,
// the other bench shapes within 1 to 4 % either way); pinned to two cores, 0.98.
inline constexpr int kPoolMutexSpins = 2000;

// Holds the pool's mutex from its making to its end, but where it is let go and taken again.
class KALDREX_SCOPED_CAPABILITY PoolLock {
   public:
    explicit PoolLock(std::mutex& mutex) KALDREX_ACQUIRE(kPoolMutex)
        : held_(mutex, std::defer_lock) {
        relock();
    }
    ~PoolLock() KALDREX_RELEASE() = default;
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    void unlock() KALDREX_RELEASE() {
        held_.unlock();
        scheduleNoise(MeetingPoint::kUnlock);
    }
    void relock() KALDREX_ACQUIRE() {
        scheduleNoise(MeetingPoint::kLock);
        for (int tries = 0; tries < kPoolMutexSpins; ++tries) {
            if (held_.try_lock()) {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            __asm__ __volatile__("yield");
#endif
        }
        held_.lock();
    }
    // Waits on `wake` until woken, and holds the mutex again.
    void wait(std::condition_variable& wake) {
        scheduleNoise(MeetingPoint::kWait);
        wake.wait(held_);
    }

   private:
    std::unique_lock<std::mutex> held_;
};

// Lets the pool's mutex go and takes it again through a lock that the caller made, for a
// function that is handed the lock: the analysis follows the mutex, not the caller's lock.
inline void unlockPool(PoolLock& lock)
    KALDREX_RELEASE(kPoolMutex) KALDREX_NO_THREAD_SAFETY_ANALYSIS {
    lock.unlock();
}
inline void relockPool(PoolLock& lock)
    KALDREX_ACQUIRE(kPoolMutex) KALDREX_NO_THREAD_SAFETY_ANALYSIS {
    lock.relock();
}

// Wakes the waiters of `wake`.
inline void wakeAllOf(std::condition_variable& wake) {
    scheduleNoise(MeetingPoint::kWake);
    wake.notify_all();
}
inline void wakeOneOf(std::condition_variable& wake) {
    scheduleNoise(MeetingPoint::kWake);
    wake.notify_one();
}

}  // namespace kaldrex
