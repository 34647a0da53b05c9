// SPDX-License-Identifier: MIT
// POSIX file calls, each retried on EINTR, with descriptors that do not leak into children
// and advisory locks that keep two runs from writing one file.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/cgroup_quota.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

constexpr mode_t kNewFileMode = 0666;

int openRetrying(const char* path, int flags) {
    for (;;) {
        const int fd = ::open(path, flags | O_CLOEXEC, kNewFileMode);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

FileId fileIdOf(const struct stat& status) {
    return FileId{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
}

// A text file opened for appending must not keep a trailing Ctrl-Z in front of the new text.
void cutFinalCtrlZ(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) {
        return;
    }
    char last = 0;
    ssize_t got = 0;
    while ((got = ::pread(fd, &last, 1, status.st_size - 1)) < 0 && errno == EINTR) {
    }
    if (got == 1 && last == kCtrlZ) {
        while (::ftruncate(fd, status.st_size - 1) != 0 && errno == EINTR) {
        }
    }
}

// Closes `fd` after a refused open, keeping the errno that tells why.
int refuse(int fd, int reason) {
    ::close(fd);
    errno = reason;
    return kNoFile;
}

// Takes a shared (LOCK_SH) or exclusive (LOCK_EX) lock on a regular file without waiting;
// false only when another open file holds a lock that conflicts. A file system that cannot
// lock (ENOLCK, EOPNOTSUPP and the like) leaves the file unlocked, and so does anything that
// is not a regular file.
bool lockRegularFile(int fd, const struct stat& status, int operation) {
    if (!S_ISREG(status.st_mode)) {
        return true;
    }
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return errno != EWOULDBLOCK;
        }
    }
}

// Locks a file just opened for writing for this run alone.
bool lockForWriting(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    return lockRegularFile(fd, status, LOCK_EX);
}

// A path that the C library allocated (realpath, getcwd), copied into memory of our own and
// let go of; null for a null path or when there is no memory for the copy.
std::unique_ptr<char[]> copyAndFree(char* found) {
    if (found == nullptr) {
        return nullptr;
    }
    const std::size_t size = std::strlen(found) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (copy) {
        std::memcpy(copy.get(), found, size);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the C library's
    std::free(found);
    return copy;
}

}  // namespace

bool emptyRegularFile(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_size == 0) {
        return true;
    }
    for (;;) {
        if (::ftruncate(fd, 0) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

int openForReading(const char* path, FileFacts& facts) {
    const int fd = openRetrying(path, O_RDONLY);
    if (fd < 0) {
        return kNoFile;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return refuse(fd, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return refuse(fd, EISDIR);
    }
    if (!lockRegularFile(fd, status, LOCK_SH)) {
        return refuse(fd, EWOULDBLOCK);
    }
    facts.id = fileIdOf(status);
    facts.isRegular = S_ISREG(status.st_mode);
    facts.size = facts.isRegular ? static_cast<std::uint64_t>(status.st_size) : 0;
    return fd;
}

int openForReplacing(const char* path) {
    // Not O_TRUNC: the file is emptied only once no other run holds it.
    const int fd = openRetrying(path, O_WRONLY | O_CREAT);
    if (fd < 0) {
        return kNoFile;
    }
    if (!lockForWriting(fd) || !emptyRegularFile(fd)) {
        return refuse(fd, errno);
    }
    return fd;
}

bool replaceFile(const char* from, const char* to) {
    // The old file is held for writing across the rename, as an open for replacing holds
    // it: a run that is reading or writing it keeps it.
    const int old = ::open(to, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (old >= 0 && (::fstat(old, &status) != 0 || !lockRegularFile(old, status, LOCK_EX))) {
        refuse(old, EWOULDBLOCK);
        return false;
    }
    const bool replaced = ::rename(from, to) == 0;
    if (old >= 0) {
        ::close(old);
    }
    return replaced;
}

bool removeFile(const char* path) {
    return ::unlink(path) == 0;
}

bool isSymbolicLink(const char* path) {
    struct stat status {};
    return ::lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

std::unique_ptr<char[]> pathLedTo(const char* path) {
    return copyAndFree(::realpath(path, nullptr));
}

std::unique_ptr<char[]> currentDirectory() {
    return copyAndFree(::getcwd(nullptr, 0));
}

int openForAppending(const char* path) {
    // Read access is only needed to look at the last byte of a regular file. Anything else
    // (a FIFO above all, which we would otherwise be reading ourselves) is opened write-only.
    struct stat status {};
    if (::stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
        const int fd = openRetrying(path, O_WRONLY | O_APPEND);
        return fd < 0 ? kNoFile : fd;
    }
    int fd = openRetrying(path, O_RDWR | O_CREAT | O_APPEND);
    const bool readable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        fd = openRetrying(path, O_WRONLY | O_CREAT | O_APPEND);
    }
    if (fd < 0) {
        return kNoFile;
    }
    if (!lockForWriting(fd)) {
        return refuse(fd, errno);
    }
    if (readable) {
        cutFinalCtrlZ(fd);
    }
    return fd;
}

bool fileIdOfDescriptor(int fd, FileId& id) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    id = fileIdOf(status);
    return true;
}

bool fileIdOfPath(const char* path, FileId& id) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return false;
    }
    id = fileIdOf(status);
    return true;
}

PathKind kindOfPath(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return PathKind::kNone;
    }
    if (S_ISREG(status.st_mode)) {
        return PathKind::kRegular;
    }
    if (S_ISDIR(status.st_mode)) {
        return PathKind::kDirectory;
    }
    return S_ISFIFO(status.st_mode) ? PathKind::kFifo : PathKind::kOther;
}

bool isCharacterDevice(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

bool isRegularFile(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

const char* mapForReading(int fd, std::size_t size) {
    void* const bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    return bytes == MAP_FAILED ? nullptr : static_cast<const char*>(bytes);
}

void unmapBytes(const char* bytes, std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): munmap takes the address as it is.
    static_cast<void>(::munmap(const_cast<char*>(bytes), size));
}

bool isConsole(int fd) {
    return ::isatty(fd) == 1;
}

bool linesEndInCrLf() {
    return false;
}

bool isAbsolutePath(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::ptrdiff_t readSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return static_cast<std::ptrdiff_t>(got);
        }
    }
}

std::ptrdiff_t readSomeAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) {
            return static_cast<std::ptrdiff_t>(got);
        }
    }
}

bool rewindBy(int fd, std::size_t bytes) {
    return ::lseek(fd, -static_cast<off_t>(bytes), SEEK_CUR) >= 0;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor handed down by the caller: wait until it takes more.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) {
                continue;
            }
            return false;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool closeFile(int fd) {
    // Linux releases the descriptor even when close reports EINTR, so it is not retried.
    return ::close(fd) == 0;
}

void surviveRefusedWrites() {
    // Ignored, SIGPIPE and SIGXFSZ turn into EPIPE and EFBIG from write. Setting either
    // cannot fail, and the previous handlers are of no interest.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

ReadTiming readTimingOf(const char* path, std::uint64_t& size) {
    size = UINT64_MAX;
    struct stat status {};
    if (::stat(path, &status) != 0 || S_ISDIR(status.st_mode)) {
        return ReadTiming::kAnyTime;
    }
    if (S_ISREG(status.st_mode)) {
        size = static_cast<std::uint64_t>(status.st_size);
        return status.st_size > 0 ? ReadTiming::kAnyTime : ReadTiming::kUnsized;
    }
    return ReadTiming::kStream;
}

bool isResourceShortage(int errorNumber) {
    return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == ENOMEM;
}

namespace {

// Reads the start of a text file, NUL-terminated: at most `size` - 1 bytes, all of a cgroup
// file and enough of mountinfo; false when it cannot be read or holds nothing.
bool readFileStart(const void* /*owner*/, const char* path, char* text, std::size_t size) {
    const int fd = openRetrying(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    std::size_t used = 0;
    while (used + 1 < size) {
        const long got = readSome(fd, text + used, size - 1 - used);
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text[used] = '\0';
    return used > 0;
}

}  // namespace

unsigned usableProcessorCount() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    unsigned count = online < 1 ? 1 : static_cast<unsigned>(online);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int inMask = CPU_COUNT(&allowed);
        if (inMask > 0 && static_cast<unsigned>(inMask) < count) {
            count = static_cast<unsigned>(inMask);
        }
    }
    const unsigned quota = cgroupProcessorLimit(CgroupFileReader{nullptr, readFileStart});
    return quota != 0 && quota < count ? quota : count;
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a thread id fits the handle");

namespace {

bool isLimited(decltype(RLIMIT_AS) resource) {
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

// glibc keeps what a thread frees in that thread's arena; a deep chain's levels, freed on a
// worker, would otherwise stay with the process for the rest of the run.
void returnFreedMemory() {
#if defined(__GLIBC__)
    static_cast<void>(malloc_trim(0));
#endif
}

// Mappings count against both the address-space and the data limit.
bool memoryIsLimited() {
    return isLimited(RLIMIT_AS) || isLimited(RLIMIT_DATA);
}

void reserveDescriptors(std::size_t descriptors) {
    // Linux grows the table by doubling; with other threads running, each growth waits for
    // them to pass a quiescent point, 20-30 ms on a busy machine: a 2000-deep chain paid 80 ms
    // at 8 threads against 25 ms with one. Taking a high number once, alone, grows it now.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || descriptors == 0) {
        return;
    }
    const rlim_t highest = limit.rlim_cur < descriptors ? limit.rlim_cur : descriptors;
    if (highest <= static_cast<rlim_t>(kStandardError) + 1) {
        return;
    }
    const int probe = ::fcntl(kStandardError, F_DUPFD_CLOEXEC, static_cast<int>(highest - 1));
    if (probe >= 0) {
        ::close(probe);
    }
}

namespace {

// Limits up to this are counted descriptor by descriptor where /proc is not there to list them.
constexpr rlim_t kMostDescriptorsToProbe = rlim_t{1} << 16;

// How many descriptors below `limit` are open, from the list in /proc; false without one.
bool countListedDescriptors(rlim_t limit, rlim_t& open) {
    DIR* const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return false;
    }
    const int own = ::dirfd(listing);
    open = 0;
    // readdir is safe on a listing no other thread reads; readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (const dirent* const entry = ::readdir(listing)) {
        char* end = nullptr;
        const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && static_cast<long>(fd) != own && fd < limit) {
            ++open;
        }
    }
    ::closedir(listing);
    return true;
}

}  // namespace

std::size_t descriptorRoom() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    // Every open descriptor below the limit takes room, wherever it lies: a parent may hand
    // one down far above the lowest free one (a shell's 10 or 255), and counting only those
    // below the lowest free one let a run with threads open two files more of a deep chain
    // than one thread could.
    rlim_t open = 0;
    if (!countListedDescriptors(limit.rlim_cur, open)) {
        open = 0;
        if (limit.rlim_cur <= kMostDescriptorsToProbe) {
            for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd) {
                open += ::fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1 : 0;
            }
        } else {
            // Too many to probe: those below the lowest free one, as the standard ones and
            // the output are opened first and never closed.
            const int lowest = ::fcntl(kStandardError, F_DUPFD_CLOEXEC, 0);
            if (lowest < 0) {
                return 0;
            }
            ::close(lowest);
            open = static_cast<rlim_t>(lowest);
        }
    }
    return limit.rlim_cur > open ? static_cast<std::size_t>(limit.rlim_cur - open) : 0;
}

// Room for a scan and the sanitizers' larger frames.
constexpr std::size_t kWorkerStackSize = std::size_t{1} << 20;

bool startThread(ThreadHandle& thread, void (*body)(void*), void* argument) {
    // The body is called through a trampoline of the C signature pthread wants; the pair is
    // handed over on the heap and freed by the new thread.
    struct Start {
        void (*body)(void*);
        void* argument;
    };
    std::unique_ptr<Start> start(new (std::nothrow) Start{body, argument});
    if (!start) {
        return false;
    }
    const auto trampoline = [](void* raw) -> void* {
        const std::unique_ptr<Start> handed(static_cast<Start*>(raw));
        handed->body(handed->argument);
        return nullptr;
    };
    // A thread gets a small stack in place of the default, which is the stack limit (often
    // 8 MiB): what runs on it keeps its state on the heap and never recurses. When the
    // address space is limited, every thread allocates from the one arena: an arena of its
    // own reserves address space per thread, and memory that another thread gives back
    // must be there for the one that needs it. Without a limit, arenas of their own keep the
    // threads from queueing for one lock.
#ifdef M_ARENA_MAX
    if (memoryIsLimited()) {
        static_cast<void>(::mallopt(M_ARENA_MAX, 1));
    }
#endif
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    // The stack is mapped here, with a guard page below it, and unmapped once the thread is
    // joined: the C library would keep the stacks of joined threads for later ones, and under
    // a shortage a run that has gone on alone must have that room back.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mapped = kWorkerStackSize + page;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK;
    // An anonymous mapping takes no descriptor: -1 is what mmap(2) asks for there.
    // cppcheck-suppress invalidFunctionArg
    void* const stack = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (stack == MAP_FAILED) {
        static_cast<void>(::pthread_attr_destroy(&attributes));
        return false;
    }
    static_cast<void>(::mprotect(stack, page, PROT_NONE));
    static_cast<void>(
        ::pthread_attr_setstack(&attributes, static_cast<char*>(stack) + page, kWorkerStackSize));
    pthread_t native{};
    const int started = ::pthread_create(&native, &attributes, trampoline, start.get());
    static_cast<void>(::pthread_attr_destroy(&attributes));
    if (started != 0) {
        ::munmap(stack, mapped);
        return false;
    }
    thread.stack = stack;
    thread.stackBytes = mapped;
    static_cast<void>(start.release());  // the new thread owns it now
    thread.native = 0;
    std::memcpy(&thread.native, &native, sizeof native);
    return true;
}

void joinThread(ThreadHandle& thread) {
    pthread_t native{};
    std::memcpy(&native, &thread.native, sizeof native);
    static_cast<void>(::pthread_join(native, nullptr));
    if (thread.stack != nullptr) {
        ::munmap(thread.stack, thread.stackBytes);
        thread.stack = nullptr;
    }
}

void detachThread(ThreadHandle& thread) {
    pthread_t native{};
    std::memcpy(&native, &thread.native, sizeof native);
    static_cast<void>(::pthread_detach(native));
}

void openMissingStandardDescriptors() {
    // Read-only, so that a write to a standard stream the caller closed still fails.
    for (int fd = kStandardInput; fd <= kStandardError; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = openRetrying("/dev/null", O_RDONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

std::span<char*> commandLineWords(std::span<char*> given, CommandLineStorage& /*storage*/) {
    return given;
}

}  // namespace kaldrex
