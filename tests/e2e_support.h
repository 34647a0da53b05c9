// SPDX-License-Identifier: MIT
// Runs the built kaldrex binary in a scratch directory and captures everything it leaves:
// exit status, standard output, standard error and the files of the directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kaldrex::e2e {

// Whether the suites drive the Windows build, kaldrex.exe through wine. Cases that have no
// Windows meaning (FIFOs, /dev files, symbolic links, resource limits) skip there, saying so.
#ifdef KALDREX_TESTS_WINDOWS_BUILD
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

// Whether the suites drive a build for another machine through qemu's user-mode emulator.
// The emulator is a process of this machine: limits set on it bound the emulator too, and
// cases that need a limit the emulator cannot live within skip there, saying so.
#ifdef KALDREX_TESTS_EMULATED
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

// Every line feed the tool writes is stored as CR LF; expectations are written with plain
// line feeds and passed through this. A CR already in the text stays as it is.
std::string crlf(std::string_view text);

// Whether a line of standard error is a warning, in any of the forms KALDREX_WARNING_FORMAT
// names. Warning lines end as the system's lines end: LF here, CR LF on Windows.
bool isWarningLine(std::string_view line);

// Messages as the tool writes them, from expectations with plain line feeds: crlf() for every
// line but warnings, which end as the system's lines end.
std::string messagesAsWritten(std::string_view text);

// A path to the shared library at `library` that LD_PRELOAD can carry: the loader splits
// the variable at blanks and colons, with no escape, so a library whose path holds one is
// given through a symbolic link in a scratch directory of its own, made once per process.
std::string preloadPath(const std::string& library);

// The three lines of the verbose summary, with plain line feeds.
std::string summary(unsigned files, unsigned includes, unsigned groups);

// The whole contents of the file at `path`; empty when it cannot be read.
std::string readWhole(const std::string& path);

// The contents of a file under tests/fixtures.
std::string fixture(std::string_view name);

// Relative path -> contents of every regular file below a directory. A directory is
// listed as "<dir>" and a FIFO as "<fifo>"; neither is opened.
using FileTree = std::map<std::string, std::string>;

// What changed between two snapshots: new or changed files with their new contents, and
// removed ones as "<removed>". Empty when nothing changed.
FileTree changesBetween(const FileTree& before, const FileTree& after);

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
   public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string pathOf(std::string_view name) const;
    void write(std::string_view name, std::string_view bytes) const;
    void makeDir(std::string_view name) const;
    void makeFifo(std::string_view name) const;
    FileTree snapshot() const;

   private:
    std::string path_;
};

// Writes the chain f0, f1, ... f<depth-1> into `dir`: each file includes the next and then
// holds the group ";***DT <its level>". Gives what a run on f0 writes, with plain line feeds:
// the groups from the deepest file up.
std::string writeIncludeChain(const ScratchDir& dir, unsigned depth);

// Ordinary lines, nothing to gather, of at least `bytes` in all: enough of them make a file
// that the threaded engine scans on its own when it is included.
std::string ordinaryLines(std::size_t bytes);

// The figures of the KALDREX_ENGINE_REPORT line in `err`, by name; empty without one.
std::map<std::string, std::string> engineFigures(const std::string& err);
// `err` less the KALDREX_ENGINE_REPORT line.
std::string withoutEngineReport(std::string err);

// The level of a chain f0, f1, ... whose file a run could not open, from the first "Unable to
// open file f<level>" among its messages; checks that there is one and that it lies above 10
// and below `below`. Call it through ASSERT_NO_FATAL_FAILURE.
void findUnopenedLevel(const std::string& messages, unsigned below, unsigned& level);

struct RunSetup {
    std::string stdinPath;           // relative to the run directory; empty gives /dev/null
    std::string stdoutPath;          // relative or absolute; empty captures standard output
    bool stderrToStdout = false;     // both streams into one, to show their order
    bool stdoutReaderGone = false;   // standard output is a pipe whose reading end is closed
    unsigned openFileLimit = 0;      // most open descriptors; 0 keeps the inherited limit
    std::vector<int> closedStreams;  // standard descriptors the run starts without
    unsigned stackLimitKiB = 0;      // most stack the run may use; 0 keeps the inherited limit
    unsigned fileSizeLimitKiB = 0;   // largest file the run may write; 0 keeps the inherited one
    unsigned memoryLimitKiB = 0;     // most address space the run may map; 0 keeps the inherited
    std::vector<std::string> environment;  // NAME=value words added to the inherited ones
};

// The most descriptors a run may be allowed to keep open (the hard limit).
unsigned openFileLimitCeiling();

struct RunResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs kaldrex with `args` as words 1 onward, with `dir` as its current directory. A run
// that hangs is killed after a generous grace period and reported as timed out.
RunResult runKaldrex(const std::string& dir, const std::vector<std::string>& args,
                     const RunSetup& setup = {});

// Starts a process that opens the FIFO for writing, writes `bytes` and exits. The open
// blocks until a reader comes, so the writer never finishes if nobody reads.
pid_t startFifoWriter(const std::string& fifoPath, std::string bytes);
// Ends the writer (if still blocked) and reaps it; true when it had written everything.
bool finishFifoWriter(pid_t writer);
// Opens a FIFO for writing as soon as somebody has opened it for reading; -1 if nobody does
// within half a minute.
int openOnceRead(const std::string& fifoPath);

// Windows only: another process holding `path` open through the Windows calls, "write" (for
// writing, sharing reading and writing) or "read" (for reading, sharing only reading), from
// the moment this returns until release(). See tests/hold_open.cc.
struct HeldFile {
    pid_t holder = -1;
    int release = -1;  // closing it tells the holder to let go
};
HeldFile holdOpen(const std::string& dir, const std::string& mode, const std::string& path);
// Lets go of the file and reaps the holder; true when it held the file all along.
bool release(HeldFile& held);

// Splits standard error after the banner's two lines; false when the banner is missing or
// malformed.
bool splitBanner(const std::string& err, std::string& afterBanner);

// One run as the tests see it: standard error past the banner (with stderrToStdout, both
// streams past the banner, and `out` empty), and what the run did to the files of the
// scratch directory.
struct Outcome {
    int exitStatus = -1;
    std::string out;
    std::string messages;
    FileTree changes;
};

// Each test gets its own scratch directory; run() checks the properties every run must have
// (it ends, the banner comes first, every line on standard error ends in CR LF).
class KaldrexTest : public ::testing::Test {
   protected:
    Outcome run(const std::vector<std::string>& args, const RunSetup& setup = {});
    // Writes each name -> contents pair into the scratch directory.
    void writeFiles(const std::map<std::string, std::string>& files) const;

    ScratchDir dir;
};

}  // namespace kaldrex::e2e
