// SPDX-License-Identifier: MIT
// A test-only shared library, preloaded into the tool, that logs its file calls and
// allocations and fails one chosen call. Environment (read here only, never by the tool):
//   KALDREX_FAULT_LOG    file that gets one line per call: "<kind> <fd>", for an open
//                        "open <fd> <path>" with the descriptor it gave (-1 when it
//                        failed), for a read or pread "<kind> <fd> +<n>", n being how far
//                        its destination lies past a 64-byte boundary, for an allocation
//                        "alloc <size>", and " FAILED" behind the call that was made to fail
//   KALDREX_FAULT_KIND   open, read, write, close, pread, ftruncate, flock, alloc or map
//                        (a mapping of a file; mappings of no file are neither counted nor
//                        failed, as thread stacks and the allocator's own are of that kind)
//   KALDREX_FAULT_AT     which call of that kind fails, counting from 1
//   KALDREX_FAULT_ERRNO  the errno it fails with; 0 makes a read or write short instead
//   KALDREX_FAULT_WORKERS  1: only the calls of threads other than the first one count
//                        towards KALDREX_FAULT_AT, so that the call made to fail is a
//                        worker's
//   KALDREX_FAULT_MEMORY most bytes the allocations of the run may add up to, frees not
//                        counted: every allocation past it fails, like under a memory limit
//                        (which a sanitizer's runtime cannot run under)
// An allocation fails as operator new does when memory is short: the plain forms throw
// std::bad_alloc, the nothrow forms give null.
// A failed close still releases the descriptor, as Linux does.

// Fortified headers turn read and pread into inline wrappers that this file could not
// replace; the interposer defines the plain symbols the tool calls.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

enum Kind { kOpen, kRead, kWrite, kClose, kPread, kFtruncate, kFlock, kAlloc, kMap, kKinds };
constexpr const char* kKindNames[kKinds] = {"open",      "read",  "write", "close", "pread",
                                            "ftruncate", "flock", "alloc", "map"};
// A log line is built without allocating, since allocations are logged too.
constexpr std::size_t kLogLineRoom = 4200;
// Far above anything the tool opens, so the log never takes one of its descriptors.
constexpr int kLogDescriptorFloor = 900;

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using FtruncateFn = int (*)(int, off_t);
using FlockFn = int (*)(int, int);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using NewFn = void* (*)(std::size_t);
using NothrowNewFn = void* (*)(std::size_t, const std::nothrow_t&);

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

struct Plan {
    bool ready = false;
    int logFd = -1;
    int failKind = -1;
    long failAt = 0;
    int failErrno = 0;
    bool workersOnly = false;
    long seen[kKinds] = {};
    unsigned long long memoryLimit = 0;  // 0: none
    unsigned long long allocated = 0;
};

// The tool may call from several threads at once.
std::mutex& planLock() {
    static std::mutex lock;
    return lock;
}

Plan& plan() {
    static Plan state;
    const std::lock_guard<std::mutex> guard(planLock());
    if (state.ready) {
        return state;
    }
    state.ready = true;
    if (const char* log = std::getenv("KALDREX_FAULT_LOG")) {
        const int fd = next<OpenFn>("open")(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            state.logFd = ::fcntl(fd, F_DUPFD_CLOEXEC, kLogDescriptorFloor);
            next<CloseFn>("close")(fd);
        }
    }
    const char* kind = std::getenv("KALDREX_FAULT_KIND");
    for (int index = 0; kind != nullptr && index < kKinds; ++index) {
        if (std::strcmp(kind, kKindNames[index]) == 0) {
            state.failKind = index;
        }
    }
    if (const char* at = std::getenv("KALDREX_FAULT_AT")) {
        state.failAt = std::atol(at);
    }
    if (const char* code = std::getenv("KALDREX_FAULT_ERRNO")) {
        state.failErrno = std::atoi(code);
    }
    if (const char* workers = std::getenv("KALDREX_FAULT_WORKERS")) {
        state.workersOnly = std::strcmp(workers, "1") == 0;
    }
    if (const char* limit = std::getenv("KALDREX_FAULT_MEMORY")) {
        state.memoryLimit = std::strtoull(limit, nullptr, 10);
    }
    return state;
}

// Counts a call of `kind`; true when it is the one that fails.
bool failsNow(Kind kind) {
    Plan& state = plan();
    if (state.workersOnly && ::gettid() == ::getpid()) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(planLock());
    const long ordinal = ++state.seen[kind];
    return state.failKind == kind && ordinal == state.failAt;
}

void appendText(char* line, std::size_t& used, const char* text) {
    const std::size_t size = std::min(std::strlen(text), kLogLineRoom - 16 - used);
    std::memcpy(line + used, text, size);
    used += size;
}

// How far a read's destination lies past the boundary the tool aligns its reads to.
constexpr std::uintptr_t kReadAlignment = 64;
// Logged for the calls that have no destination.
constexpr long kNoDestination = -1;

void logCall(Kind kind, long fd, const char* path, bool failed,
             long pastBoundary = kNoDestination) {
    const Plan& state = plan();
    if (state.logFd < 0) {
        return;
    }
    char line[kLogLineRoom];
    std::size_t used = 0;
    appendText(line, used, kKindNames[kind]);
    line[used++] = ' ';
    used = static_cast<std::size_t>(std::to_chars(line + used, line + kLogLineRoom, fd).ptr - line);
    if (path != nullptr) {
        line[used++] = ' ';
        appendText(line, used, path);
    }
    if (pastBoundary != kNoDestination) {
        appendText(line, used, " +");
        used = static_cast<std::size_t>(
            std::to_chars(line + used, line + kLogLineRoom, pastBoundary).ptr - line);
    }
    appendText(line, used, failed ? " FAILED\n" : "\n");
    const int savedErrno = errno;
    static_cast<void>(next<WriteFn>("write")(state.logFd, line, used));
    errno = savedErrno;
}

// Counts and logs a call on a descriptor (or an allocation of `fd` bytes); true when it is
// the one that fails.
bool countCall(Kind kind, long fd) {
    const bool fails = failsNow(kind);
    logCall(kind, fd, nullptr, fails);
    return fails;
}

// The same for a read into the buffer at `destination`, whose place against a boundary is
// logged too. The address comes as a number: the buffer is the read's to fill, not this
// function's to look at.
bool countRead(Kind kind, long fd, std::uintptr_t destination) {
    const bool fails = failsNow(kind);
    logCall(kind, fd, nullptr, fails, static_cast<long>(destination % kReadAlignment));
    return fails;
}

int failWith(int code) {
    errno = code;
    return -1;
}

mode_t modeOf(int flags, va_list args) {
    const bool takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return takesMode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The log shows the descriptor an open gave, -1 when it failed.
int openVia(const char* name, const char* path, int flags, mode_t mode) {
    const bool fails = failsNow(kOpen);
    const int fd = fails ? failWith(plan().failErrno) : next<OpenFn>(name)(path, flags, mode);
    const int savedErrno = errno;
    logCall(kOpen, fd, path, fails);
    errno = savedErrno;
    return fd;
}

// The runtime's nothrow and array forms call its plain form, which comes back here: only the
// outermost call of an allocation counts.
thread_local bool allocating = false;

// Counts an allocation unless it is part of one already counted; true when it fails.
bool allocationFails(std::size_t size) {
    if (allocating) {
        return false;
    }
    Plan& state = plan();
    const bool overLimit = state.memoryLimit != 0 && state.allocated + size > state.memoryLimit;
    const bool fails = failsNow(kAlloc) || overLimit;
    logCall(kAlloc, static_cast<long>(size), nullptr, fails);
    if (!fails) {
        state.allocated += size;
    }
    return fails;
}

void* allocate(const char* name, std::size_t size) {
    if (allocationFails(size)) {
        throw std::bad_alloc();
    }
    const bool outermost = !allocating;
    allocating = true;
    void* memory = next<NewFn>(name)(size);
    allocating = !outermost;
    return memory;
}

void* allocateOrNull(const char* name, std::size_t size, const std::nothrow_t& tag) noexcept {
    if (allocationFails(size)) {
        return nullptr;
    }
    const bool outermost = !allocating;
    allocating = true;
    void* memory = next<NothrowNewFn>(name)(size, tag);
    allocating = !outermost;
    return memory;
}

}  // namespace

// The replaced forms pass on to the next definition (the C++ runtime's or a sanitizer's),
// so each allocation still meets the operator delete that belongs to it.
void* operator new(std::size_t size) {
    return allocate("_Znwm", size);
}

void* operator new[](std::size_t size) {
    return allocate("_Znam", size);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    return allocateOrNull("_ZnwmRKSt9nothrow_t", size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return allocateOrNull("_ZnamRKSt9nothrow_t", size, tag);
}

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openVia("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openVia("open64", path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (dirFd != AT_FDCWD) {
        return next<OpenatFn>("openat")(dirFd, path, flags, mode);
    }
    return openVia("open", path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
    if (countRead(kRead, fd, reinterpret_cast<std::uintptr_t>(buffer))) {
        if (plan().failErrno != 0) {
            return failWith(plan().failErrno);
        }
        size = size > 1 ? size / 2 : size;
    }
    return next<ReadFn>("read")(fd, buffer, size);
}

ssize_t write(int fd, const void* data, size_t size) {
    if (countCall(kWrite, fd)) {
        if (plan().failErrno != 0) {
            return failWith(plan().failErrno);
        }
        size = size > 1 ? size / 2 : size;
    }
    return next<WriteFn>("write")(fd, data, size);
}

int close(int fd) {
    const bool fails = countCall(kClose, fd);
    const int result = next<CloseFn>("close")(fd);
    return fails ? failWith(plan().failErrno) : result;
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    if (countRead(kPread, fd, reinterpret_cast<std::uintptr_t>(buffer))) {
        return failWith(plan().failErrno);
    }
    return next<PreadFn>("pread")(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
    if (countRead(kPread, fd, reinterpret_cast<std::uintptr_t>(buffer))) {
        return failWith(plan().failErrno);
    }
    return next<PreadFn>("pread64")(fd, buffer, size, offset);
}

int ftruncate(int fd, off_t length) {
    if (countCall(kFtruncate, fd)) {
        return failWith(plan().failErrno);
    }
    return next<FtruncateFn>("ftruncate")(fd, length);
}

int ftruncate64(int fd, off_t length) {
    if (countCall(kFtruncate, fd)) {
        return failWith(plan().failErrno);
    }
    return next<FtruncateFn>("ftruncate64")(fd, length);
}

// The C library's function and <fcntl.h>'s struct share the name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int fd, int operation) {
    if (countCall(kFlock, fd)) {
        return failWith(plan().failErrno);
    }
    return next<FlockFn>("flock")(fd, operation);
}
#pragma GCC diagnostic pop

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if (fd >= 0 && countCall(kMap, fd)) {
        errno = plan().failErrno;
        return MAP_FAILED;
    }
    return next<MmapFn>("mmap")(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if (fd >= 0 && countCall(kMap, fd)) {
        errno = plan().failErrno;
        return MAP_FAILED;
    }
    return next<MmapFn>("mmap64")(address, length, protection, flags, fd, offset);
}

}  // extern "C"
