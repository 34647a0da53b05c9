// SPDX-License-Identifier: MIT
// Win32 file calls: wide-text opens whose sharing modes keep written files from being read.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// FILE_ID_INFO came with Windows 8.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>
// Needs the types of <windows.h>.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "platform/wide_text.h"

namespace kaldrex {
namespace {

// Longer paths than this (the classic limit less room for an 8.3 name) are handed to the
// system in the \\?\ form, which has no such limit.
constexpr std::size_t kClassicPathLimit = MAX_PATH - 12;
constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
// One ReadFile or WriteFile moves at most this much; the tool's blocks are far smaller.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// The interface's descriptors are ints. A kernel handle keeps its meaning in its low 32 bits
// (the system sign-extends handles for 32-bit processes), so a handle travels as that int,
// and INVALID_HANDLE_VALUE becomes kNoFile. Kernel handles are multiples of four, so 0, 1
// and 2 are free to stand for the standard handles, looked up whenever they are used.
HANDLE handleOf(int fd) {
    switch (fd) {
        case 0:
            return ::GetStdHandle(STD_INPUT_HANDLE);
        case 1:
            return ::GetStdHandle(STD_OUTPUT_HANDLE);
        case 2:
            return ::GetStdHandle(STD_ERROR_HANDLE);
        default:
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
            return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
    }
}

int descriptorOf(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        return kNoFile;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): see handleOf.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// Callers only tell success from failure; errno gets a rough reason for whoever looks.
void setErrnoFromSystem() {
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            errno = ENOMEM;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            errno = EMFILE;
            break;
        default:
            errno = EIO;
            break;
    }
}

// A path as the wide text the system takes. Text that is no UTF-8 (a name in an older
// source file, written in the ANSI code page) is read in that code page instead.
std::unique_ptr<wchar_t[]> wideText(std::string_view text) {
    std::size_t units = utf16Length(text);
    const bool isUtf8 = units != kNotUtf8;
    if (!isUtf8) {
        if (text.size() > INT_MAX) {
            return nullptr;
        }
        const int length = static_cast<int>(text.size());
        units = static_cast<std::size_t>(
            ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0));
    }
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[units + 1]);
    if (!wide) {
        return nullptr;
    }
    if (isUtf8) {
        utf8ToUtf16(text, wide.get());
    } else {
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.get(),
                              static_cast<int>(units));
    }
    wide[units] = L'\0';
    return wide;
}

bool startsWith(const wchar_t* text, std::wstring_view prefix) {
    return std::wstring_view(text).substr(0, prefix.size()) == prefix;
}

// The \\?\ form of `wide` when its full path is too long for the classic calls; `wide`
// itself otherwise, and whenever the full path cannot be had.
std::unique_ptr<wchar_t[]> withoutLengthLimit(std::unique_ptr<wchar_t[]> wide) {
    const DWORD needed = ::GetFullPathNameW(wide.get(), 0, nullptr, nullptr);
    if (needed == 0 || needed - 1 < kClassicPathLimit || startsWith(wide.get(), kLongPathPrefix) ||
        startsWith(wide.get(), kDevicePrefix)) {
        return wide;
    }
    std::unique_ptr<wchar_t[]> full(new (std::nothrow) wchar_t[needed]);
    if (!full) {
        return wide;
    }
    const DWORD length = ::GetFullPathNameW(wide.get(), needed, full.get(), nullptr);
    if (length == 0 || length >= needed || startsWith(full.get(), kLongPathPrefix) ||
        startsWith(full.get(), kDevicePrefix)) {
        return wide;
    }
    // \\server\share\name becomes \\?\UNC\server\share\name; C:\name becomes \\?\C:\name.
    const bool isUnc = full[0] == L'\\' && full[1] == L'\\';
    const std::wstring_view prefix = isUnc ? kLongUncPrefix : kLongPathPrefix;
    const std::wstring_view rest(full.get() + (isUnc ? 2 : 0));
    std::unique_ptr<wchar_t[]> prefixed(new (std::nothrow)
                                            wchar_t[prefix.size() + rest.size() + 1]);
    if (!prefixed) {
        return wide;
    }
    std::copy(prefix.begin(), prefix.end(), prefixed.get());
    std::copy(rest.begin(), rest.end(), prefixed.get() + prefix.size());
    prefixed[prefix.size() + rest.size()] = L'\0';
    return prefixed;
}

std::unique_ptr<wchar_t[]> systemPath(const char* path) {
    std::unique_ptr<wchar_t[]> wide = wideText(path);
    if (!wide) {
        return nullptr;
    }
    return withoutLengthLimit(std::move(wide));
}

// Every open of the tool goes through here. `share` is what others may do with the file
// while the tool has it open.
HANDLE openPath(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    const std::unique_ptr<wchar_t[]> wide = systemPath(path);
    if (!wide) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(wide.get(), access, share, nullptr, disposition, flags, nullptr);
}

int openedDescriptor(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromSystem();
    }
    return descriptorOf(handle);
}

bool isDiskFile(HANDLE handle) {
    return ::GetFileType(handle) == FILE_TYPE_DISK;
}

bool seekTo(HANDLE handle, LONGLONG offset, DWORD from) {
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    return ::SetFilePointerEx(handle, distance, nullptr, from) != 0;
}

// A text file opened for appending must not keep a trailing Ctrl-Z in front of the new text.
void cutFinalCtrlZ(HANDLE handle) {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle, &size) == 0 || size.QuadPart == 0 ||
        !seekTo(handle, size.QuadPart - 1, FILE_BEGIN)) {
        return;
    }
    char last = 0;
    DWORD got = 0;
    if (::ReadFile(handle, &last, 1, &got, nullptr) != 0 && got == 1 && last == kCtrlZ &&
        seekTo(handle, size.QuadPart - 1, FILE_BEGIN)) {
        ::SetEndOfFile(handle);
    }
}

// A console shows wide text; the tool's UTF-8 would come out in the console's code page.
// Bytes that are no UTF-8 are written as they are.
bool writeToConsole(HANDLE handle, const char* data, std::size_t size) {
    const std::string_view text(data, size);
    const std::size_t units = utf16Length(text);
    if (units == kNotUtf8) {
        return false;
    }
    const std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[units + 1]);
    if (!wide) {
        return false;
    }
    utf8ToUtf16(text, wide.get());
    std::size_t done = 0;
    while (done < units) {
        const auto ask = static_cast<DWORD>(std::min(units - done, kLargestTransfer));
        DWORD put = 0;
        if (::WriteConsoleW(handle, wide.get() + done, ask, &put, nullptr) == 0 || put == 0) {
            return done > 0;
        }
        done += put;
    }
    return true;
}

bool isConsoleHandle(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

int openForReading(const char* path, FileFacts& facts) {
    // Others may read the file too, but nobody may write it while it is scanned: an output
    // file that is open cannot be opened as an input, and an input not as an output. A
    // directory cannot be opened this way at all.
    const int fd = openedDescriptor(openPath(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
    if (fd == kNoFile) {
        return kNoFile;
    }
    const HANDLE handle = handleOf(fd);
    LARGE_INTEGER size{};
    facts = FileFacts{};
    facts.isRegular = isDiskFile(handle) && ::GetFileSizeEx(handle, &size) != 0;
    facts.size = facts.isRegular ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    // Devices and pipes have no identity; they are never the output file nor on a chain.
    static_cast<void>(fileIdOfDescriptor(fd, facts.id));
    return fd;
}

int openForReplacing(const char* path) {
    // Not CREATE_ALWAYS, which refuses a hidden or system file: the file is opened as it is
    // and emptied once this open holds it.
    const HANDLE handle =
        openPath(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    const int fd = openedDescriptor(handle);
    if (fd != kNoFile && !emptyRegularFile(fd)) {
        setErrnoFromSystem();
        ::CloseHandle(handle);
        return kNoFile;
    }
    return fd;
}

int openForAppending(const char* path) {
    // Read access is only needed to look at the last byte. Since nobody else may write the
    // file while it is open, every write lands at the end once the position is there.
    HANDLE handle = openPath(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        handle = openPath(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        if (handle != INVALID_HANDLE_VALUE && isDiskFile(handle)) {
            seekTo(handle, 0, FILE_END);
        }
        return openedDescriptor(handle);
    }
    if (handle != INVALID_HANDLE_VALUE && isDiskFile(handle)) {
        cutFinalCtrlZ(handle);
        seekTo(handle, 0, FILE_END);
    }
    return openedDescriptor(handle);
}

bool fileIdOfDescriptor(int fd, FileId& id) {
    const HANDLE handle = handleOf(fd);
    if (!isDiskFile(handle)) {
        return false;
    }
    // The 128-bit id of FILE_ID_INFO is unique on every file system; its two halves are
    // folded into one number, the low half alone on NTFS. A handle opened for writing only
    // may not be asked the older way.
    FILE_ID_INFO wide{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &wide, sizeof wide) != 0) {
        std::uint64_t halves[2] = {0, 0};
        static_assert(sizeof halves == sizeof wide.FileId.Identifier);
        std::memcpy(halves, wide.FileId.Identifier, sizeof halves);
        id.device = wide.VolumeSerialNumber;
        id.inode = halves[0] ^ halves[1];
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return false;
    }
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t{info.nFileIndexHigh} << 32u) | info.nFileIndexLow;
    return true;
}

bool fileIdOfPath(const char* path, FileId& id) {
    // No access at all, only the identity; backup semantics let a directory be opened too.
    const HANDLE handle = openPath(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    const int fd = descriptorOf(handle);
    if (fd == kNoFile) {
        return false;
    }
    const bool known = fileIdOfDescriptor(fd, id);
    ::CloseHandle(handle);
    return known;
}

bool replaceFile(const char* from, const char* to) {
    const std::unique_ptr<wchar_t[]> wideFrom = systemPath(from);
    const std::unique_ptr<wchar_t[]> wideTo = systemPath(to);
    return wideFrom && wideTo &&
           ::MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const char* path) {
    const std::unique_ptr<wchar_t[]> wide = systemPath(path);
    return wide && ::DeleteFileW(wide.get()) != 0;
}

// Windows links ask for rights that a build seldom has; a file named by one is taken as the
// link itself, which replacing puts a plain file in place of.
bool isSymbolicLink(const char* /*path*/) {
    return false;
}

std::unique_ptr<char[]> pathLedTo(const char* path) {
    const std::size_t size = std::strlen(path) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (copy) {
        std::memcpy(copy.get(), path, size);
    }
    return copy;
}

std::unique_ptr<char[]> currentDirectory() {
    const DWORD units = ::GetCurrentDirectoryW(0, nullptr);
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[units + 1]);
    if (units == 0 || !wide) {
        return nullptr;
    }
    const DWORD got = ::GetCurrentDirectoryW(units, wide.get());
    if (got == 0 || got >= units) {
        return nullptr;
    }
    const std::wstring_view text(wide.get(), got);
    const std::size_t size = utf8Length(text);
    std::unique_ptr<char[]> narrow(new (std::nothrow) char[size + 1]);
    if (!narrow) {
        return nullptr;
    }
    utf16ToUtf8(text, narrow.get());
    narrow[size] = '\0';
    for (std::size_t at = 0; at < size; ++at) {
        if (narrow[at] == '\\') {
            narrow[at] = '/';
        }
    }
    return narrow;
}

// A named pipe's client open fails rather than waits when no server is there, so Windows has
// nothing that acts as a FIFO does.
PathKind kindOfPath(const char* path) {
    const std::unique_ptr<wchar_t[]> wide = systemPath(path);
    if (!wide) {
        return PathKind::kNone;
    }
    const DWORD attributes = ::GetFileAttributesW(wide.get());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return PathKind::kNone;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PathKind::kDirectory;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::kOther : PathKind::kRegular;
}

bool isConsole(int fd) {
    return isConsoleHandle(handleOf(fd));
}

bool linesEndInCrLf() {
    return true;
}

// "C:\...", "C:/...", and a path from the root ("\\server\share", "\name"), which a
// directory put in front would only spoil; "C:name" is relative to that drive's directory.
bool isAbsolutePath(std::string_view path) {
    const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    if (!path.empty() && isSeparator(path[0])) {
        return true;
    }
    const bool hasDrive =
        path.size() >= 3 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return hasDrive && isSeparator(path[2]);
}

bool isCharacterDevice(int fd) {
    return ::GetFileType(handleOf(fd)) == FILE_TYPE_CHAR;
}

bool isRegularFile(int fd) {
    return isDiskFile(handleOf(fd));
}

const char* mapForReading(int fd, std::size_t size) {
    const HANDLE mapping =
        ::CreateFileMappingW(handleOf(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        setErrnoFromSystem();
        return nullptr;
    }
    const void* bytes = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    if (bytes == nullptr) {
        setErrnoFromSystem();
    }
    // The view keeps the mapping as long as it lasts.
    ::CloseHandle(mapping);
    return static_cast<const char*>(bytes);
}

void unmapBytes(const char* bytes, std::size_t /*size*/) {
    ::UnmapViewOfFile(bytes);
}

std::ptrdiff_t readSome(int fd, char* buffer, std::size_t size) {
    DWORD got = 0;
    const auto ask = static_cast<DWORD>(std::min(size, kLargestTransfer));
    if (::ReadFile(handleOf(fd), buffer, ask, &got, nullptr) != 0) {
        return static_cast<std::ptrdiff_t>(got);
    }
    // The writing end of a pipe went away: that is the end of what it had to say.
    if (::GetLastError() == ERROR_BROKEN_PIPE) {
        return 0;
    }
    setErrnoFromSystem();
    return -1;
}

std::ptrdiff_t readSomeAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    // On a handle opened for plain reads the offset is taken from here, and the read position
    // moves too: it is put back, as a big file that a worker looked for cuts in and could not
    // cut is then read on whole from its start (it lost its head at eight threads when it was
    // not). Several threads read one file at once only through offsets, as parts, so that
    // what they put back there is never read from.
    const HANDLE handle = handleOf(fd);
    LARGE_INTEGER position{};
    const bool positionKnown =
        ::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) != 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto ask = static_cast<DWORD>(std::min(size, kLargestTransfer));
    const bool read = ::ReadFile(handle, buffer, ask, &got, &at) != 0;
    const DWORD error = read ? ERROR_SUCCESS : ::GetLastError();
    if (positionKnown) {
        static_cast<void>(seekTo(handle, position.QuadPart, FILE_BEGIN));
    }
    if (read) {
        return static_cast<std::ptrdiff_t>(got);
    }
    if (error == ERROR_HANDLE_EOF) {
        return 0;
    }
    ::SetLastError(error);
    setErrnoFromSystem();
    return -1;
}

bool rewindBy(int fd, std::size_t bytes) {
    const HANDLE handle = handleOf(fd);
    return isDiskFile(handle) && bytes <= static_cast<std::size_t>(LLONG_MAX) &&
           seekTo(handle, -static_cast<LONGLONG>(bytes), FILE_CURRENT);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    // Straight to the handle: no C runtime text mode can add a CR to the CR LF the tool
    // already wrote.
    const HANDLE handle = handleOf(fd);
    if (size > 0 && isConsoleHandle(handle) && writeToConsole(handle, data, size)) {
        return true;
    }
    while (size > 0) {
        DWORD put = 0;
        const auto ask = static_cast<DWORD>(std::min(size, kLargestTransfer));
        if (::WriteFile(handle, data, ask, &put, nullptr) == 0 || put == 0) {
            setErrnoFromSystem();
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

bool closeFile(int fd) {
    if (fd >= 0 && fd <= 2) {
        // Standard output closes so that a reader sees its end before the summary; when it is
        // the very handle of standard error, that one must stay open for the summary.
        const DWORD which =
            fd == 0 ? STD_INPUT_HANDLE : (fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        const HANDLE handle = ::GetStdHandle(which);
        if (fd == 1 && handle == ::GetStdHandle(STD_ERROR_HANDLE)) {
            return true;
        }
        // A later open could get the closed handle's number: forget it.
        ::SetStdHandle(which, nullptr);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) != 0;
    }
    return ::CloseHandle(handleOf(fd)) != 0;
}

bool emptyRegularFile(int fd) {
    const HANDLE handle = handleOf(fd);
    if (!isDiskFile(handle)) {
        return true;
    }
    return seekTo(handle, 0, FILE_BEGIN) && ::SetEndOfFile(handle) != 0;
}

void surviveRefusedWrites() {
    // Nothing to do: no signal ends a process here for a write to a pipe that nobody reads
    // or past a size limit (there is none); such a write fails like any other.
}

ReadTiming readTimingOf(const char* path, std::uint64_t& size) {
    size = kSizeNotKnown;
    // Devices (NUL, CON, COM1, named pipes) live under \\.\ once the name is resolved;
    // asking them anything more could already take a pipe's connection.
    const std::unique_ptr<wchar_t[]> wide = wideText(path);
    if (!wide) {
        return ReadTiming::kAnyTime;
    }
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(wide.get(), MAX_PATH, full, nullptr);
    const bool device = length != 0 && length < MAX_PATH && startsWith(full, kDevicePrefix);
    return device ? ReadTiming::kStream : ReadTiming::kAnyTime;
}

bool isResourceShortage(int errorNumber) {
    return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == ENOMEM;
}

std::size_t descriptorRoom() {
    return SIZE_MAX;  // handles have no per-process limit worth the name
}

void reserveDescriptors(std::size_t /*descriptors*/) {
    // The handle table grows without waiting for other threads.
}

void returnFreedMemory() {}

bool memoryIsLimited() {
    return false;  // a job object's limit cannot be lowered from a console as ulimit does
}

unsigned usableProcessorCount() {
    const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    unsigned usable = count < 1 ? 1 : static_cast<unsigned>(count);
    // Within one processor group the affinity mask says which of them the process may use.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned inMask = 0;
        for (DWORD_PTR bits = process; bits != 0; bits &= bits - 1) {
            ++inMask;
        }
        usable = inMask < usable ? inMask : usable;
    }
    return usable;
}

bool startThread(ThreadHandle& thread, void (*body)(void*), void* argument) {
    // The body is called through a trampoline of the signature CreateThread wants; the pair
    // is handed over on the heap and freed by the new thread.
    struct Start {
        void (*body)(void*);
        void* argument;
    };
    std::unique_ptr<Start> start(new (std::nothrow) Start{body, argument});
    if (!start) {
        return false;
    }
    const auto trampoline = [](void* raw) -> DWORD {
        const std::unique_ptr<Start> handed(static_cast<Start*>(raw));
        handed->body(handed->argument);
        return 0;
    };
    const HANDLE native = ::CreateThread(nullptr, 0, trampoline, start.get(), 0, nullptr);
    if (native == nullptr) {
        return false;
    }
    static_cast<void>(start.release());  // the new thread owns it now
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): a handle kept as a number.
    thread.native = reinterpret_cast<std::uintptr_t>(native);
    return true;
}

void joinThread(ThreadHandle& thread) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
    const auto native = reinterpret_cast<HANDLE>(thread.native);
    ::WaitForSingleObject(native, INFINITE);
    ::CloseHandle(native);
}

void detachThread(ThreadHandle& thread) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
    ::CloseHandle(reinterpret_cast<HANDLE>(thread.native));
}

void openMissingStandardDescriptors() {
    // Nothing to do: a missing standard handle is null, and no open can take its place.
}

std::span<char*> commandLineWords(std::span<char*> given, CommandLineStorage& storage) {
    // The C runtime's words are in the ANSI code page, which cannot hold every file name;
    // the system keeps the command line as wide text.
    int count = 0;
    wchar_t** wideWords = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wideWords == nullptr || count <= 0) {
        return given;
    }
    const std::span<wchar_t*> words(wideWords, static_cast<std::size_t>(count));
    std::size_t bytes = 0;
    for (const wchar_t* word : words) {
        bytes += utf8Length(word) + 1;
    }
    storage.text.reset(new (std::nothrow) char[bytes]);
    storage.words.reset(new (std::nothrow) char*[words.size() + 1]);
    if (!storage.text || !storage.words) {
        ::LocalFree(static_cast<HLOCAL>(wideWords));
        return given;
    }
    char* next = storage.text.get();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::wstring_view word(words[i]);
        storage.words[i] = next;
        utf16ToUtf8(word, next);
        next += utf8Length(word);
        *next++ = '\0';
    }
    storage.words[words.size()] = nullptr;
    ::LocalFree(static_cast<HLOCAL>(wideWords));
    return {storage.words.get(), words.size()};
}

}  // namespace kaldrex
