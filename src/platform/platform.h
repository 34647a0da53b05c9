// SPDX-License-Identifier: MIT
// The platform layer, one implementation file per system; the only place that talks to the
// operating system: files (open, read, write, close, the device/inode identity that the
// sharing and include-cycle checks compare), processors, threads and the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kaldrex {

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// What the one look at a file just opened for reading tells.
struct FileFacts {
    FileId id;
    bool isRegular = false;
    std::uint64_t size = 0;  // of a regular file
};

inline constexpr int kNoFile = -1;
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// A text file's last byte when it is this one is no part of its text: reading drops it, and
// appending cuts it off before the new text.
inline constexpr char kCtrlZ = 0x1A;

// Each open returns a descriptor, or kNoFile and leaves errno set. Opens share a file the
// way the tool's runs may share it: any number of them may read a file at once, but a file
// open for writing is open to nobody else. So a file that another open holds for writing
// cannot be opened for reading, and a file that any other open holds cannot be opened for
// writing; the refused open changes nothing of the file. Where the file system cannot keep
// that rule, a file is opened without it; devices, pipes and FIFOs are shared freely.

// Opens an existing file for reading; refuses directories. Fills `facts`.
int openForReading(const char* path, FileFacts& facts);
// Opens a file for writing from its start, created if missing and emptied only once this
// open holds it.
int openForReplacing(const char* path);
// Opens a file for writing at its end, created if missing. Once this open holds it, a final
// 0x1A byte of the file is cut off.
int openForAppending(const char* path);

// Puts the file at `from` in the place of `to`, replacing it whole in one step where the file
// system can, so that a reader sees the old file or the new one and never a part. Refused,
// as an open for replacing is, while another run reads or writes `to`.
bool replaceFile(const char* from, const char* to);
// Removes the file at `path`; false when it cannot.
bool removeFile(const char* path);
// Whether `path` itself is a symbolic link, whatever it leads to.
bool isSymbolicLink(const char* path);
// The absolute path of the file that `path` leads to through every symbolic link,
// NUL-terminated; null when it leads to nothing, or there is no memory for it.
std::unique_ptr<char[]> pathLedTo(const char* path);
// The current directory as an absolute path with "/" between its names, NUL-terminated, or
// null when it cannot be told or there is no memory for it.
std::unique_ptr<char[]> currentDirectory();

bool fileIdOfDescriptor(int fd, FileId& id);
bool fileIdOfPath(const char* path, FileId& id);
// What `path` names, links followed: kNone when nothing is there or it cannot be told.
enum class PathKind : std::uint8_t { kNone, kRegular, kDirectory, kFifo, kOther };
PathKind kindOfPath(const char* path);

bool isConsole(int fd);
// Whether a text line of this system ends in CR LF rather than in LF alone.
bool linesEndInCrLf();
// Whether `path` names its file whatever the current directory is.
bool isAbsolutePath(std::string_view path);
bool isCharacterDevice(int fd);
bool isRegularFile(int fd);

// The first `size` bytes of the regular file open on `fd`, mapped for reading, or null (errno
// set) when they cannot be. The mapping outlives the descriptor; unmapBytes ends it.
const char* mapForReading(int fd, std::size_t size);
void unmapBytes(const char* bytes, std::size_t size);

// Reads at most `size` bytes: the count read, 0 at the end of the file, -1 on failure. A
// count as wide as a size, where long may be narrower (64-bit Windows).
std::ptrdiff_t readSome(int fd, char* buffer, std::size_t size);
// The same from byte `offset` of a regular file, leaving the read position alone, so that
// several threads may read parts of one open file at once.
std::ptrdiff_t readSomeAt(int fd, char* buffer, std::size_t size, std::uint64_t offset);
// Moves the read position of a file `bytes` back, so they are read again; false for a file
// that cannot seek, such as a pipe.
bool rewindBy(int fd, std::size_t bytes);
// Writes every byte, retrying short writes; false when the system refuses.
bool writeAll(int fd, const char* data, std::size_t size);
bool closeFile(int fd);
// Cuts a regular file opened for writing to nothing; anything else is left as it is.
bool emptyRegularFile(int fd);

// Makes a write that the system refuses, to a pipe that nobody reads or past the largest file
// the process may write, fail like any other write instead of ending the process, so the run
// can still report it and write its summary.
void surviveRefusedWrites();

// When `path` may be read by a run that reads ahead (following links).
enum class ReadTiming : std::uint8_t {
    // Reading it now gives what reading it later would and changes nothing for anyone: a
    // regular file with bytes, a directory (refused either way), a path that names nothing.
    kAnyTime,
    // A regular file that reports no bytes (/proc and the like): its text may come only when
    // read and may take long, so it is read at its turn; nothing else depends on when.
    kUnsized,
    // FIFOs, devices and the like: what is read is taken from everyone else, and what their
    // writer does meanwhile may change other files, so nothing after it is read before it.
    kStream,
};
// `size` gets a regular file's size, or kSizeNotKnown when it is not known (on Windows, where
// a look at the name alone tells no size).
inline constexpr std::uint64_t kSizeNotKnown = UINT64_MAX;
ReadTiming readTimingOf(const char* path, std::uint64_t& size);

// Whether a failed open or allocation, with `errorNumber` as its cause, ran out of descriptors
// or memory: a shortage that other threads of the run may have caused.
bool isResourceShortage(int errorNumber);

// How many more files the process may open now: its limit on descriptors less those open;
// SIZE_MAX when there is no such limit.
std::size_t descriptorRoom();
// Whether the address space or data size of the process is limited.
bool memoryIsLimited();
// Gives the pages of freed memory back to the system where the allocator keeps them per
// thread: a thread that freed a deep include chain would otherwise keep its pages beside
// those of the others. Nothing where there is no such call.
void returnFreedMemory();
// Before threads start: makes room for `descriptors` open files in the process's table at
// once, where the system grows it on demand, since growing it once threads run takes long.
void reserveDescriptors(std::size_t descriptors);

// How many processors the process may use now: those online, less those its affinity mask
// leaves out, at most what a cgroup CPU quota (version 1 or 2) allows (rounded up); 1 when the
// system cannot tell.
unsigned usableProcessorCount();

// A thread of the run. Starting one may fail (process or address-space limits); that is no
// error, the run then makes do with the threads it has.
struct ThreadHandle {
    std::uintptr_t native = 0;
    // The thread's own stack where the platform lets the run map it, freed once joined.
    void* stack = nullptr;
    std::size_t stackBytes = 0;
};
bool startThread(ThreadHandle& thread, void (*body)(void*), void* argument);
void joinThread(ThreadHandle& thread);
// Lets the thread end on its own, never joined: for one that may be blocked in the system
// when the process is about to end.
void detachThread(ThreadHandle& thread);

// Opens /dev/null in place of a standard descriptor that the caller left closed, so that no
// file the run opens can take its number and receive messages or output meant for it.
void openMissingStandardDescriptors();

// Where the command-line words of the process are kept once converted.
struct CommandLineStorage {
    std::unique_ptr<char[]> text;
    std::unique_ptr<char*[]> words;
};

// The command-line words in UTF-8, word 0 first. Where the system keeps them as wide text
// they are taken from it and converted into `storage`; where it delivers bytes, `given`
// (main's own words) comes back unchanged.
std::span<char*> commandLineWords(std::span<char*> given, CommandLineStorage& storage);

}  // namespace kaldrex
