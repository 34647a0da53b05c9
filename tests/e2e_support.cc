// SPDX-License-Identifier: MIT
// The end-to-end harness: scratch directories, snapshots, and running the binary with its
// standard streams captured through pipes.
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kaldrex::e2e {
namespace {

namespace fs = std::filesystem;

// KALDREX_QUIET set to one of the values that turn it on.
bool isQuietOn(std::string_view setting) {
    // The equals sign is part of the name, so a longer variable that merely starts with
    // KALDREX_QUIET does not match.
    constexpr std::string_view kName = "KALDREX_QUIET=";
    if (setting.substr(0, kName.size()) != kName) {
        return false;
    }
    std::string value(setting.substr(kName.size()));
    // Folds ASCII letters only, whatever the locale: 'Y' is 89 and becomes 121, 'y'. YES and On
    // therefore count as on, while 0 and an empty value do not.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return value == "1" || value == "yes" || value == "true" || value == "on";
}

// Only guards against a hung run; no test depends on how fast the tool is.
// Under wine every open is a round trip to its server, some hundred times slower than a
// native one, and a run of a big include tree takes seconds where it takes milliseconds.
// Under qemu every instruction is translated, and a run takes some ten times as long.
constexpr int kHangLimitMs = kWindowsBuild ? 300000 : kEmulated ? 120000 : 30000;

void closeIfOpen(int& fd) {
    // The -1 makes a second call harmless. Closing the same number twice could hit a descriptor
    // opened in the meantime.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Sets the soft limit of `resource` to `value`; 0 keeps the inherited limit.
bool lowerLimit(int resource, rlim_t value) {
    rlimit limit{};
    if (value == 0) {
        return true;
    }
    ::getrlimit(resource, &limit);
    // Only the soft limit moves. A value above the hard limit makes setrlimit fail, and the child
    // then exits with 126.
    limit.rlim_cur = value;
    return ::setrlimit(resource, &limit) == 0;
}

// Opens the child's setup and execs; only async-signal-safe calls past fork().
[[noreturn]] void execChild(const std::string& dir, char** argv, char** envp, const RunSetup& setup,
                            int outPipe, int errPipe) {
    // This comes first so that relative paths for standard input and output are resolved in the
    // scratch directory.
    if (::chdir(dir.c_str()) != 0) {
        ::_exit(126);
    }
    // The tool starts as a shell would start it, whatever the test process ignores.
    ::signal(SIGPIPE, SIG_DFL);
    // The widening comes before the multiplication: 4194304 KiB is 4294967296 bytes, which a
    // 32-bit product would wrap to 0.
    if (!lowerLimit(RLIMIT_STACK, rlim_t{setup.stackLimitKiB} * 1024) ||
        !lowerLimit(RLIMIT_FSIZE, rlim_t{setup.fileSizeLimitKiB} * 1024) ||
        !lowerLimit(RLIMIT_AS, rlim_t{setup.memoryLimitKiB} * 1024)) {
        ::_exit(126);
    }
    // Without a given input the run reads an immediate end of file, not the terminal of the test
    // process.
    const char* inPath = setup.stdinPath.empty() ? "/dev/null" : setup.stdinPath.c_str();
    const int in = ::open(inPath, O_RDONLY);
    int out = outPipe;
    if (!setup.stdoutPath.empty()) {
        out = ::open(setup.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    // Standard error may be a copy of `out`, so both streams share one pipe or file and their text
    // keeps the order it was written in.
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(setup.stderrToStdout ? out : errPipe, 2) < 0) {
        ::_exit(126);
    }
    // Drops the originals behind descriptors 0 to 2 and the pipe ends inherited from the test, so
    // the tool holds no reading end of its own output.
    for (int fd = 3; fd < 256; ++fd) {
        ::close(fd);
    }
    // Must follow the dup2 calls, which would open these streams again.
    for (const int fd : setup.closedStreams) {
        ::close(fd);
    }
    // Only once the descriptors the run starts with are in place: the test's own, above
    // them, would otherwise leave a low limit no room to set them up.
    if (!lowerLimit(RLIMIT_NOFILE, setup.openFileLimit)) {
        ::_exit(126);
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// Drains both pipes until they close or the hang limit passes; false on a hang.
bool drainPipes(int& outRead, int& errRead, RunResult& result) {
    // One deadline covers the whole run, so a tool that keeps printing cannot extend it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
    char buffer[65536];
    while (outRead >= 0 || errRead >= 0) {
        // poll skips an entry with a negative descriptor and clears its revents, so a closed pipe
        // can stay in the array.
        pollfd fds[2] = {{outRead, POLLIN, 0}, {errRead, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Both pipes are served in each round. Reading one to its end first could deadlock once
        // the child fills the other and blocks.
        for (int index = 0; index < 2 && ready > 0; ++index) {
            int& fd = index == 0 ? outRead : errRead;
            // Any event leads to a read, as a hang-up is reported even though only POLLIN was
            // asked for.
            if (fd < 0 || fds[index].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                (index == 0 ? result.out : result.err)
                    .append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // End of file, or an error other than an interruption, closes the pipe. `fd`
                // refers to the caller's variable, so the -1 stored there is what ends the loop.
                closeIfOpen(fd);
            }
        }
    }
    return true;
}

// Reaps the child, so no zombie stays behind. The parameter hides the system call of the same
// name, hence ::kill.
int waitForExit(pid_t child, bool kill) {
    if (kill) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as after a hang, gives -1. 126 and 127 can come from execChild,
    // when the setup or the exec failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Gives tests the highest value they can put in openFileLimit without the child's setrlimit
// failing.
unsigned openFileLimitCeiling() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // As an openFileLimit, 0 keeps the inherited limit.
        return 0;
    }
    // The cap of 1048576 keeps the result within unsigned: a hard limit of 4096 is returned as it
    // is, an infinite one as the cap.
    constexpr rlim_t kEnough = 1u << 20;
    return static_cast<unsigned>(
        limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(limit.rlim_max, kEnough));
}

// A file that cannot be opened reads as empty, so callers that must tell a missing file from an
// empty one look at a snapshot instead.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string crlf(std::string_view text) {
    std::string stored;
    stored.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        // Every line feed gets a CR, even one that already has it: "a\r\n" becomes "a\r\r\n".
        if (c == '\n') {
            stored += '\r';
        }
        stored += c;
    }
    return stored;
}

bool isWarningLine(std::string_view line) {
    // The 10 is the length of "::warning " with its space; substr shortens itself for a shorter
    // line.
    return line.find(": warning: ") != std::string_view::npos ||
           line.find("): warning: ") != std::string_view::npos ||
           line.substr(0, 10) == "::warning ";
}

// Outside Windows, warning lines keep a bare line feed and the others end in CR LF, so a mixed
// text has to be converted line by line.
std::string messagesAsWritten(std::string_view text) {
    if (kWindowsBuild) {
        return crlf(text);
    }
    std::string stored;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last part without a line feed is taken whole. `next` is at least 1 here, so the loop
        // comes to an end.
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(0, next);
        stored += isWarningLine(line) ? std::string(line) : crlf(line);
        text.remove_prefix(next);
    }
    return stored;
}

std::string summary(unsigned files, unsigned includes, unsigned groups) {
    return std::to_string(files) + " files opened successfully\n" + std::to_string(includes) +
           " $include statements processed\n" + std::to_string(groups) + " DT groups processed\n";
}

std::string fixture(std::string_view name) {
    return readWhole((fs::path(KALDREX_FIXTURES) / name).string());
}

// Compares names and contents only. A new or altered file appears with its new bytes, a vanished
// one as "<removed>", and a file rewritten with equal bytes does not appear at all.
FileTree changesBetween(const FileTree& before, const FileTree& after) {
    FileTree changes;
    for (const auto& [name, contents] : after) {
        const auto old = before.find(name);
        if (old == before.end() || old->second != contents) {
            changes[name] = contents;
        }
    }
    for (const auto& [name, contents] : before) {
        if (after.count(name) == 0) {
            changes[name] = "<removed>";
        }
    }
    return changes;
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "kaldrex-e2e-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, which afterwards holds
    // the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload with an error code does not report failures by throwing, which would end the
    // process from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// LD_PRELOAD holds a list, so a path with a separator in it would be split. Such a library is
// reached through a link in a directory without one.
std::string preloadPath(const std::string& library) {
    if (library.find_first_of(" \t:") == std::string::npos) {
        return library;
    }
    // Static, because the returned path must stay usable after this call; the directory goes when
    // the process ends.
    static const ScratchDir links;
    const fs::path link = fs::path(links.path()) / fs::path(library).filename();
    std::error_code failed;
    // A link made by an earlier call is reused by file name, so libraries that need a link must
    // have different file names.
    if (!fs::is_symlink(link, failed)) {
        fs::create_symlink(library, link, failed);
    }
    EXPECT_FALSE(failed) << "cannot link " << link << " to " << library;
    EXPECT_EQ(link.string().find_first_of(" \t:"), std::string::npos)
        << "the temporary directory " << links.path() << " cannot be preloaded from either";
    return link.string();
}

std::string ScratchDir::pathOf(std::string_view name) const {
    return (fs::path(path_) / name).string();
}

// Replaces an existing file. The parent directory must exist already; writeFiles takes care of
// that, this method does not.
void ScratchDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(pathOf(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write a scratch file");
    }
}

void ScratchDir::makeDir(std::string_view name) const {
    fs::create_directories(pathOf(name));
}

void ScratchDir::makeFifo(std::string_view name) const {
    if (::mkfifo(pathOf(name).c_str(), 0600) != 0) {
        throw std::runtime_error("cannot create a FIFO");
    }
}

FileTree ScratchDir::snapshot() const {
    FileTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        const std::string name = fs::relative(entry.path(), path_).string();
        // The entry's own status is taken, not that of a link's target. A link then falls to the
        // last branch, which reads the file it leads to.
        const fs::file_status status = entry.symlink_status();
        if (fs::is_directory(status)) {
            tree[name] = "<dir>";
        } else if (fs::is_fifo(status)) {
            // Opening a FIFO to read would block until a writer came, so only its kind is
            // recorded.
            tree[name] = "<fifo>";
        } else {
            tree[name] = readWhole(entry.path().string());
        }
    }
    return tree;
}

// Builds f0, which includes f1, and so on. Each include precedes its file's group, so the deepest
// group comes out first: a depth of 3 is expected to yield groups 2, 1, 0.
std::string writeIncludeChain(const ScratchDir& dir, unsigned depth) {
    std::string expected;
    for (unsigned level = 0; level < depth; ++level) {
        // Appended piece by piece: g++ 12 sees overlapping copies in "text" + std::string
        // (-Wrestrict) once the optimiser inlines it.
        std::string name = "f";
        name += std::to_string(level);
        std::string text;
        if (level + 1 < depth) {
            text.append("$include f").append(std::to_string(level + 1));
        }
        // The leading line feed ends the $include line, or leaves an empty first line in the last
        // file, so the expected text starts each group with one.
        text.append("\n;***DT ").append(std::to_string(level)).append("\n");
        dir.write(name, text);
        expected.append("\n;***DT ").append(std::to_string(depth - 1 - level)).append("\n");
    }
    return expected;
}

// The result goes through `level` because gtest's ASSERT macros need a function returning void.
// After a failed assertion the caller must not rely on it.
void findUnopenedLevel(const std::string& messages, unsigned below, unsigned& level) {
    const std::string unable = "Unable to open file f";
    const std::size_t at = messages.find(unable);
    ASSERT_NE(at, std::string::npos) << messages;
    // stoul stops at the first character that is no digit, so "f57" followed by a line end gives
    // 57.
    level = static_cast<unsigned>(std::stoul(messages.substr(at + unable.size())));
    ASSERT_GT(level, 10u);
    ASSERT_LT(level, below);
}

RunResult runKaldrex(const std::string& dir, const std::vector<std::string>& args,
                     const RunSetup& setup) {
    std::vector<std::string> words{KALDREX_BINARY};
    // A configured runner becomes argv[0], the program execve starts, with the tool as its first
    // argument.
    if (!std::string_view(KALDREX_RUNNER).empty()) {
        words.insert(words.begin(), KALDREX_RUNNER);
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into `words`, so that vector must not change from here until the child has
    // started.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    // A variable the setup gives replaces the inherited one: the tool sees only the first of
    // two with one name.
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        const std::string_view setting = *inherited;
        // The name keeps its equals sign: a given KALDREX_HTML_SOURCE_URL does not push out an
        // inherited KALDREX_HTML.
        const std::string_view name = setting.substr(0, setting.find('=') + 1);
        if (std::none_of(setup.environment.begin(), setup.environment.end(),
                         [&](const std::string& given) { return given.starts_with(name); })) {
            environment.emplace_back(setting);
        }
    }
    environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> envp;
    for (std::string& word : environment) {
        if (kEmulated && word.starts_with("LD_PRELOAD=")) {
            // The library is built for the emulated machine: its loader reads it, from the
            // emulator's QEMU_SET_ENV, and the emulator's own loader must not try.
            word.insert(0, "QEMU_SET_ENV=");
        }
        // The pointer is taken after any insertion, which may move the string's bytes.
        envp.push_back(word.data());
    }
    envp.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int gonePipe[2] = {-1, -1};
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 ||
        (setup.stdoutReaderGone && ::pipe(gonePipe) != 0)) {
        throw std::runtime_error("cannot create pipes");
    }
    // Closed before the fork, so neither process holds a reading end and the tool's first write to
    // standard output finds the reader gone.
    closeIfOpen(gonePipe[0]);
    // Arguments and environment are complete by now, because the child must not allocate memory
    // between fork and exec.
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        const int stdoutEnd = setup.stdoutReaderGone ? gonePipe[1] : outPipe[1];
        execChild(dir, argv.data(), envp.data(), setup, stdoutEnd, errPipe[1]);
    }
    // The parent must give up its writing ends, or the pipes would never report an end and each
    // run would last until the hang limit.
    closeIfOpen(gonePipe[1]);
    closeIfOpen(outPipe[1]);
    closeIfOpen(errPipe[1]);
    RunResult result;
    // Draining comes before waiting: a child blocked on a full pipe would never exit. The result
    // also tells waitForExit whether to kill.
    result.timedOut = !drainPipes(outPipe[0], errPipe[0], result);
    closeIfOpen(outPipe[0]);
    closeIfOpen(errPipe[0]);
    result.exitStatus = waitForExit(child, result.timedOut);
    return result;
}

// Writes from a child process, since opening a FIFO for writing blocks until a reader comes. The
// caller gets the process id and has to pass it to finishFifoWriter to have the child reaped.
pid_t startFifoWriter(const std::string& fifoPath, std::string bytes) {
    const pid_t writer = ::fork();
    if (writer < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (writer == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        const int fd = ::open(fifoPath.c_str(), O_WRONLY);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            // One write may take only part of the bytes, so the loop goes on from `done`. If the
            // reader leaves early, SIGPIPE ends the writer and finishFifoWriter reports false.
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) {
                ::_exit(1);
            }
            done += static_cast<std::size_t>(put);
        }
        ::_exit(fd >= 0 ? 0 : 1);
    }
    return writer;
}

int openOnceRead(const std::string& fifoPath) {
    constexpr int kAttempts = 3000;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK);
        // ENXIO means that no reader has the FIFO open yet and is the only error worth another
        // try. With 10 ms between attempts, 3000 of them wait about 30 seconds.
        if (fd >= 0 || errno != ENXIO) {
            return fd;
        }
        ::usleep(10000);
    }
    return -1;
}

bool finishFifoWriter(pid_t writer) {
    // A writer whose reader saw the end has closed the FIFO and is about to exit; one still
    // blocked after the grace period never had a reader.
    constexpr int kGraceSteps = 500;
    // 500 steps of 10 ms give about 5 seconds before the writer is killed and reaped.
    for (int step = 0; step < kGraceSteps; ++step) {
        int status = 0;
        const pid_t done = ::waitpid(writer, &status, WNOHANG);
        if (done == writer) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        ::usleep(10000);
    }
    waitForExit(writer, true);
    return false;
}

#ifdef KALDREX_HOLDER
// Starts a helper that keeps a file open until release is called. Its standard output reports that
// the file is open, and its standard input serves as the signal to let go.
HeldFile holdOpen(const std::string& dir, const std::string& mode, const std::string& path) {
    int toHolder[2] = {-1, -1};
    int fromHolder[2] = {-1, -1};
    if (::pipe(toHolder) != 0 || ::pipe(fromHolder) != 0) {
        throw std::runtime_error("cannot create pipes");
    }
    const pid_t holder = ::fork();
    if (holder < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (holder == 0) {
        if (::chdir(dir.c_str()) != 0 || ::dup2(toHolder[0], 0) < 0 ||
            ::dup2(fromHolder[1], 1) < 0) {
            ::_exit(126);
        }
        // This also closes the child's copy of the writing end of its own input; with that open,
        // the holder would never see the input end.
        for (int fd = 3; fd < 256; ++fd) {
            ::close(fd);
        }
        ::execl(KALDREX_RUNNER, KALDREX_RUNNER, KALDREX_HOLDER, mode.c_str(), path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    closeIfOpen(toHolder[0]);
    closeIfOpen(fromHolder[1]);
    // The holder says "held" once the file is open.
    std::string said;
    char buffer[64];
    ssize_t got = 0;
    // A pipe may deliver the line in pieces, so reading goes on until a line feed, the end of the
    // stream or a real error.
    while (said.find('\n') == std::string::npos &&
           (got = ::read(fromHolder[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) {
            said.append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    closeIfOpen(fromHolder[0]);
    HeldFile held{holder, toHolder[1]};
    if (said != "held\n") {
        // Closes the pipe and reaps the holder before throwing, so a failed start leaves no
        // process behind.
        release(held);
        throw std::runtime_error("the holder could not open " + path);
    }
    return held;
}

bool release(HeldFile& held) {
    // Closing the pipe must come before the wait: the end of its input is what tells the holder to
    // finish, and the wait has no time limit.
    closeIfOpen(held.release);
    const int status = waitForExit(held.holder, false);
    held.holder = -1;
    return status == 0;
}
#endif

// The banner is two CR LF lines, of which only the start of the first is checked. afterBanner is
// set only on success and is empty when nothing follows.
bool splitBanner(const std::string& err, std::string& afterBanner) {
    constexpr std::string_view kBannerStart = "KALDREX 1.1 - ";
    const std::size_t firstEnd = err.find("\r\n");
    if (err.compare(0, kBannerStart.size(), kBannerStart) != 0 || firstEnd == std::string::npos) {
        return false;
    }
    const std::size_t secondEnd = err.find("\r\n", firstEnd + 2);
    if (secondEnd == std::string::npos) {
        return false;
    }
    afterBanner = err.substr(secondEnd + 2);
    return true;
}

// Wraps runKaldrex in two snapshots and checks what holds for all runs: no hang, a banner unless
// quiet, and correct line ends. These are EXPECT checks, so the caller still gets an Outcome after
// a failure.
Outcome KaldrexTest::run(const std::vector<std::string>& args, const RunSetup& setup) {
    const FileTree before = dir.snapshot();
    const RunResult result = runKaldrex(dir.path(), args, setup);
    EXPECT_FALSE(result.timedOut) << "the run hung and was killed";

    Outcome outcome;
    outcome.exitStatus = result.exitStatus;
    // When the streams are joined, everything arrives through the standard output pipe. It is then
    // checked as messages, and outcome.out stays empty.
    const std::string& err = setup.stderrToStdout ? result.out : result.err;
    if (!setup.stderrToStdout) {
        outcome.out = result.out;
    }
    // A quiet run has no banner, and may write nothing at all.
    const bool quiet = std::any_of(setup.environment.begin(), setup.environment.end(),
                                   [](const std::string& setting) { return isQuietOn(setting); });
    if (quiet) {
        std::string afterBanner;
        EXPECT_FALSE(splitBanner(err, afterBanner)) << "a banner in a quiet run: " << err;
        outcome.messages = err;
    } else {
        EXPECT_TRUE(splitBanner(err, outcome.messages)) << "standard error: " << err;
    }
    std::size_t lineStart = 0;
    for (std::size_t at = err.find('\n'); at != std::string::npos; at = err.find('\n', at + 1)) {
        // The piece includes its line feed. Only warning lines outside Windows may lack the CR
        // before it.
        const std::string_view line = std::string_view(err).substr(lineStart, at + 1 - lineStart);
        EXPECT_TRUE((at > 0 && err[at - 1] == '\r') || (!kWindowsBuild && isWarningLine(line)))
            << "bare line feed on standard error: " << line;
        lineStart = at + 1;
    }
    EXPECT_TRUE((quiet && err.empty()) || (!err.empty() && err.back() == '\n'))
        << "standard error does not end with a whole line";
    // The tool has been reaped by now, so the second snapshot sees its finished files.
    outcome.changes = changesBetween(before, dir.snapshot());
    return outcome;
}

void KaldrexTest::writeFiles(const std::map<std::string, std::string>& files) const {
    for (const auto& [name, contents] : files) {
        // For "sub/b.asm" this is "sub"; a plain name has an empty parent and needs no directory.
        const fs::path parent = fs::path(name).parent_path();
        if (!parent.empty()) {
            dir.makeDir(parent.string());
        }
        dir.write(name, contents);
    }
}

std::string ordinaryLines(std::size_t bytes) {
    std::string text;
    // Stops at the first whole line that reaches the size: at 44 bytes a line, asking for 100
    // gives 132.
    while (text.size() < bytes) {
        text += "mov ax, bx ; nothing to gather on this line\n";
    }
    return text;
}

// Reads the last report in the text as name=value pairs split at white space, which also drops a
// CR at the line's end. Without a report the map is empty.
std::map<std::string, std::string> engineFigures(const std::string& err) {
    std::map<std::string, std::string> figures;
    const std::string tag = "KALDREX_ENGINE_REPORT: ";
    const std::size_t at = err.rfind(tag);
    if (at == std::string::npos) {
        return figures;
    }
    std::istringstream line(err.substr(at + tag.size(), err.find('\n', at) - at - tag.size()));
    std::string pair;
    while (line >> pair) {
        // The first equals sign divides the pair, so a value may contain others; a word without
        // one is passed over.
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos) {
            figures[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
    }
    return figures;
}

// Works on its own copy and cuts the last report line with its line feed, so that runs can be
// compared without its figures.
std::string withoutEngineReport(std::string err) {
    const std::size_t at = err.rfind("KALDREX_ENGINE_REPORT: ");
    if (at != std::string::npos) {
        err.erase(at, err.find('\n', at) + 1 - at);
    }
    return err;
}

}  // namespace kaldrex::e2e
