// SPDX-License-Identifier: MIT
// Fails every file call of a realistic run, one at a time, through a preloaded interposer,
// and checks that each run still ends by itself with the right status and message and
// changes no file but its output.
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

constexpr std::string_view kStandardOutput = "<stdout>";
constexpr std::string_view kStandardError = "<stderr>";

// One file call or allocation of the tool as the interposer logged it, with the file it was
// about.
struct Call {
    std::string kind;
    long fd = -1;        // the descriptor, or the size of an allocation
    std::string target;  // the path opened, or the file behind the descriptor
    long ordinal = 0;    // 1 for the first call of its kind
    bool failed = false;
    long pastBoundary = 0;  // a read's destination: how far past a 64-byte boundary
};

std::vector<Call> parseLog(const std::string& log) {
    std::map<long, std::string> files{{1, std::string(kStandardOutput)},
                                      {2, std::string(kStandardError)}};
    std::map<std::string, long> seen;
    std::vector<Call> calls;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        Call call;
        call.failed = line.size() >= 7 && line.compare(line.size() - 7, 7, " FAILED") == 0;
        if (call.failed) {
            line.resize(line.size() - 7);
        }
        std::istringstream words(line);
        words >> call.kind >> call.fd;
        if (call.kind == "open") {
            words.get();
            std::getline(words, call.target);
            if (call.fd >= 0) {
                files[call.fd] = call.target;
            }
        } else if (call.kind != "alloc") {
            call.target = files[call.fd];
        }
        if (call.kind == "read" || call.kind == "pread") {
            words.ignore(2);  // " +"
            words >> call.pastBoundary;
        }
        call.ordinal = ++seen[call.kind];
        calls.push_back(call);
    }
    return calls;
}

struct Fault {
    std::string kind;
    long ordinal = 0;
    int error = 0;  // 0: the call is made short instead of failing
};

// Runs the tool with the interposer preloaded, logging to `logPath` and failing `fault`.
// Call by call the runs are made with one thread, whose calls come in one order every time.
RunResult runWithFault(const ScratchDir& dir, const std::vector<std::string>& args,
                       const std::string& logPath, const Fault* fault, unsigned threads = 1) {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // The interposer comes before a shared sanitizer runtime in the load order.
    const std::string sanitizerOptions =
        std::string(inherited ? inherited : "") + ":verify_asan_link_order=0:detect_leaks=0";
    ::setenv("ASAN_OPTIONS", sanitizerOptions.c_str(), 1);
    ::setenv("LD_PRELOAD", preloadPath(KALDREX_FAULT_INTERPOSER).c_str(), 1);
    ::setenv("KALDREX_FAULT_LOG", logPath.c_str(), 1);
    // 0 leaves the count to the tool, as when KALDREX_JOBS is not set.
    ::setenv("KALDREX_JOBS", threads == 0 ? "" : std::to_string(threads).c_str(), 1);
    if (fault != nullptr) {
        ::setenv("KALDREX_FAULT_KIND", fault->kind.c_str(), 1);
        ::setenv("KALDREX_FAULT_AT", std::to_string(fault->ordinal).c_str(), 1);
        ::setenv("KALDREX_FAULT_ERRNO", std::to_string(fault->error).c_str(), 1);
    }
    std::remove(logPath.c_str());
    const RunResult result = runKaldrex(dir.path(), args);
    for (const char* name : {"LD_PRELOAD", "KALDREX_FAULT_LOG", "KALDREX_FAULT_KIND",
                             "KALDREX_FAULT_AT", "KALDREX_FAULT_ERRNO", "KALDREX_JOBS"}) {
        ::unsetenv(name);
    }
    if (inherited != nullptr) {
        ::setenv("ASAN_OPTIONS", inherited, 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    return result;
}

// The errors each kind of call is failed with: a hard failure, an interruption the tool
// must retry, and for reads and writes a short transfer.
std::vector<int> errorsFor(const std::string& kind) {
    if (kind == "open") {
        return {EMFILE, EINTR};
    }
    if (kind == "read") {
        return {EIO, EINTR, 0};
    }
    if (kind == "write") {
        // EAGAIN: a standard stream handed down non-blocking.
        return {ENOSPC, EINTR, EAGAIN, 0};
    }
    if (kind == "alloc") {
        return {ENOMEM};
    }
    if (kind == "flock") {
        // EWOULDBLOCK: another run holds the file; the others: a file system without locks.
        return {EWOULDBLOCK, ENOLCK, EOPNOTSUPP, EINTR};
    }
    return {EIO, EINTR};
}

// Whether `shorter` is `whole` less one run of whole CR LF lines: a lost message.
bool lacksOneMessage(const std::string& whole, const std::string& shorter) {
    std::vector<std::size_t> starts{0};
    for (std::size_t at = whole.find("\r\n"); at != std::string::npos;
         at = whole.find("\r\n", at + 2)) {
        starts.push_back(at + 2);
    }
    for (std::size_t from = 0; from < starts.size(); ++from) {
        for (std::size_t to = from + 1; to < starts.size(); ++to) {
            const std::string less = whole.substr(0, starts[from]) + whole.substr(starts[to]);
            if (less == shorter) {
                return true;
            }
        }
    }
    return false;
}

struct Scenario {
    const char* name;
    std::vector<std::string> args;
    std::string output;  // the output file, or empty for standard output
    bool appending = false;
};

// Sources big enough for several reads and several output writes, with includes, both
// styles, CR LF lines and stamps.
void writeSources(const ScratchDir& dir) {
    std::string big = "$include sub.asm\n;***DT+ big\n";
    for (int line = 0; line < 6000; ++line) {
        big += "tp=@ value " + std::to_string(line) + (line % 3 == 0 ? "\r\n" : "\n");
    }
    big += ";end\n$include missing.asm\n/***DT tail\n * tp = @, last\n */\n";
    dir.write("a.asm", big);
    dir.write("sub.asm", ";***DT sub\n;tp=@ s\n");
    dir.write("b.asm", "/***DT b\r\n * tp=@, x\r\n */\r\n$include sub.asm\r\n");
    dir.write("out.txt", "stale\r\n");
    dir.write("old.txt", "old\r\n\x1a");
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// What the unfaulted run did, against which every faulted run is judged.
struct Baseline {
    RunResult run;
    std::vector<Call> calls;
    std::string output;             // the output file's contents, or standard output
    std::string errWithWriteError;  // its messages with the write error before the summary
    std::string messages;           // its standard error up to the summary
    std::string writeError;         // the message a failed write of the output gives
    std::string oldOutput;          // an appended file's contents before the run
    int outputFd = 1;
    long outputOpen = 0;  // which open opened the output; 0 for standard output
};

// A run that keeps its exit status, messages and output although `call` failed.
bool leavesNoTrace(const Call& call, int error, bool onOutput) {
    if (call.kind == "close") {
        return !onOutput;
    }
    if (call.kind == "flock") {
        return error != EWOULDBLOCK;
    }
    return error == EINTR || error == EAGAIN || error == 0;
}

// The first line of `changed` that is not the line of `whole` in its place; false when
// they are the same.
bool firstDifferingLine(const std::string& whole, const std::string& changed, std::string& line) {
    std::size_t at = 0;
    while (at < changed.size()) {
        const std::size_t end = changed.find("\r\n", at);
        const std::size_t next = end == std::string::npos ? changed.size() : end + 2;
        if (whole.compare(at, next - at, changed, at, next - at) != 0) {
            line = changed.substr(at, end == std::string::npos ? std::string::npos : end - at);
            return true;
        }
        at = next;
    }
    return whole.size() != changed.size();
}

// Once a write to the output has failed, the run reads no further piece and opens no
// further file.
void expectNothingReadAfterTheFailure(const std::vector<Call>& made) {
    bool failed = false;
    for (const Call& call : made) {
        EXPECT_FALSE(failed && (call.kind == "read" || call.kind == "open"))
            << call.kind << " of " << call.target << " after the failed write";
        failed = failed || call.failed;
    }
}

// The three counts of a verbose summary, in its order; false when `text` is not one.
bool parseSummary(const std::string& text, unsigned (&counts)[3]) {
    std::istringstream lines(text);
    std::string rest;
    lines >> counts[0];
    std::getline(lines, rest);
    const bool filesLine = rest == " files opened successfully\r";
    lines >> counts[1];
    std::getline(lines, rest);
    const bool includesLine = rest == " $include statements processed\r";
    lines >> counts[2];
    std::getline(lines, rest);
    return filesLine && includesLine && rest == " DT groups processed\r" && lines.peek() == EOF;
}

unsigned occurrences(const std::string& text, const std::string& part) {
    unsigned count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A run whose output refused a write stops there: its messages are those of the unfaulted
// run up to some point, then the write error, then the summary of what was done until then.
void expectStoppedRun(const Baseline& baseline, const std::string& err) {
    const std::size_t errorAt = err.find(baseline.writeError);
    ASSERT_NE(errorAt, std::string::npos) << err;
    const std::string before = err.substr(0, errorAt);
    EXPECT_EQ(baseline.messages.compare(0, before.size(), before), 0)
        << "a message the unfaulted run did not write: " << err;
    unsigned counts[3] = {};
    unsigned allCounts[3] = {};
    ASSERT_TRUE(parseSummary(err.substr(errorAt + baseline.writeError.size()), counts)) << err;
    ASSERT_TRUE(parseSummary(baseline.run.err.substr(baseline.messages.size()), allCounts));
    EXPECT_EQ(counts[0], occurrences(before, "Opening ") - occurrences(before, "Unable to open "));
    EXPECT_LE(counts[1], allCounts[1]);
    EXPECT_LE(counts[2], allCounts[2]);
}

void expectOutcome(const Scenario& scenario, const Baseline& baseline, const Call& call, int error,
                   const RunResult& run, const std::string& output, const FileTree& changes) {
    const bool onOutput = call.kind != "open" && call.fd == baseline.outputFd;
    // Replacing empties the file only once its lock is taken; a failure until then is a
    // failed open of the output.
    const bool outputRefused =
        (call.kind == "open" && call.ordinal == baseline.outputOpen) ||
        (onOutput && (call.kind == "flock" || (call.kind == "ftruncate" && !scenario.appending)));
    if (leavesNoTrace(call, error, onOutput)) {
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, baseline.run.err);
        EXPECT_EQ(output, baseline.output);
    } else if (call.kind == "write" && call.target == kStandardError) {
        // Nothing can report a message that standard error refused; the run goes on.
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(lacksOneMessage(baseline.run.err, run.err)) << run.err;
        EXPECT_EQ(output, baseline.output);
    } else if (outputRefused) {
        EXPECT_EQ(run.exitStatus, 8);
        std::string messages;
        EXPECT_TRUE(splitBanner(run.err, messages));
        EXPECT_EQ(messages, "Unable to open output file " + scenario.output + "\r\n");
        EXPECT_EQ(changes, FileTree{});
    } else if (onOutput && (call.kind == "write" || call.kind == "close")) {
        EXPECT_EQ(run.exitStatus, 8);
        if (call.kind == "close") {
            EXPECT_EQ(run.err, baseline.errWithWriteError);
        } else {
            expectStoppedRun(baseline, run.err);
        }
        EXPECT_EQ(baseline.output.compare(0, output.size(), output), 0)
            << "the output is not a prefix of the full output";
        if (scenario.appending) {
            EXPECT_GE(output.size(), baseline.oldOutput.size() - 1) << "old content was lost";
        }
        if (call.kind == "close") {
            EXPECT_EQ(output, baseline.output);
        }
    } else if (onOutput) {
        // A failed look at or cut of an appended file's last byte: only its Ctrl-Z stays.
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, baseline.run.err);
        EXPECT_EQ(output,
                  baseline.oldOutput + baseline.output.substr(baseline.oldOutput.size() - 1));
    } else if (call.kind == "open" || call.kind == "flock") {
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(run.err.find("Opening " + call.target + "\r\nUnable to open file " + call.target +
                               "\r\n"),
                  std::string::npos)
            << run.err;
    } else {
        ASSERT_EQ(call.kind, "read");
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(run.err.find("Error reading file " + call.target + "\r\n"), std::string::npos)
            << run.err;
    }
}

class FaultInjection : public ::testing::TestWithParam<Scenario> {
   protected:
    // The output a run left: the output file's new contents, or what reached standard output.
    std::string outputOf(const RunResult& run, const FileTree& changes) const {
        const Scenario& scenario = GetParam();
        if (scenario.output.empty()) {
            return run.out;
        }
        const auto changed = changes.find(scenario.output);
        return changed == changes.end() ? std::string("<unchanged>") : changed->second;
    }

    Baseline runUnfaulted(const FileTree& original) {
        const Scenario& scenario = GetParam();
        Baseline baseline;
        baseline.run = runWithFault(dir, scenario.args, logPath(), nullptr);
        baseline.calls = parseLog(readWhole(logPath()));
        baseline.output = outputOf(baseline.run, changesBetween(original, dir.snapshot()));
        const std::string writeError =
            scenario.output.empty() ? "Error writing standard output\r\n"
                                    : "Error writing output file " + scenario.output + "\r\n";
        const std::string& err = baseline.run.err;
        const std::size_t summaryAt = err.find(" files opened successfully");
        const std::size_t summaryLine =
            summaryAt == std::string::npos ? err.size() : err.rfind("\r\n", summaryAt) + 2;
        baseline.errWithWriteError =
            err.substr(0, summaryLine) + writeError + err.substr(summaryLine);
        baseline.messages = err.substr(0, summaryLine);
        baseline.writeError = writeError;
        baseline.oldOutput = scenario.appending ? original.at(scenario.output) : "";
        // The output is opened before any input and stays open to the end of the run.
        for (const Call& call : baseline.calls) {
            if (!scenario.output.empty() && baseline.outputOpen == 0 && call.kind == "open" &&
                call.target == scenario.output) {
                baseline.outputFd = call.fd;
                baseline.outputOpen = call.ordinal;
            }
        }
        return baseline;
    }

    // A file there is no memory for is one that cannot be opened: the run must be the one in
    // which the open of that file fails. Where memory is not essential (the output buffer, a
    // long message), the run must be the unfaulted one.
    void expectLikeAnUnopenedFile(const FileTree& original, const Baseline& baseline,
                                  const RunResult& run, const std::string& output) {
        std::string differing;
        if (!firstDifferingLine(baseline.run.err, run.err, differing)) {
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(output, baseline.output);
            return;
        }
        const std::string unable = "Unable to open file ";
        ASSERT_EQ(differing.compare(0, unable.size(), unable), 0) << run.err;
        const std::string path = differing.substr(unable.size());
        const std::size_t upTo = run.err.find(differing);
        const unsigned opening = occurrences(run.err.substr(0, upTo), "Opening " + path + "\r\n");
        const Call* open = nullptr;
        unsigned seen = 0;
        for (const Call& call : baseline.calls) {
            if (open == nullptr && call.kind == "open" && call.target == path &&
                ++seen == opening) {
                open = &call;
            }
        }
        ASSERT_NE(open, nullptr) << "no open of " << path << " in the unfaulted run";
        for (const auto& [name, contents] : original) {
            dir.write(name, contents);
        }
        const Fault failedOpen{"open", open->ordinal, EMFILE};
        const RunResult unopened = runWithFault(dir, GetParam().args, logPath(), &failedOpen);
        EXPECT_EQ(run.exitStatus, unopened.exitStatus);
        EXPECT_EQ(run.err, unopened.err);
        EXPECT_EQ(output, outputOf(unopened, changesBetween(original, dir.snapshot())));
    }

    std::string logPath() const { return logs.pathOf("calls.log"); }

    ScratchDir dir;
    ScratchDir logs;
};

TEST_P(FaultInjection, EveryFailedCallEndsTheRunCleanly) {
    const Scenario& scenario = GetParam();
    writeSources(dir);
    const FileTree original = dir.snapshot();
    const Baseline baseline = runUnfaulted(original);
    ASSERT_EQ(baseline.run.exitStatus, 0) << baseline.run.err;
    std::set<std::string> kinds;
    for (const Call& call : baseline.calls) {
        kinds.insert(call.kind);
    }
    for (const char* kind : {"open", "read", "write", "close", "flock", "alloc"}) {
        ASSERT_EQ(kinds.count(kind), 1u) << "no " << kind << " call was seen";
    }

    for (const Call& call : baseline.calls) {
        for (const int error : errorsFor(call.kind)) {
            SCOPED_TRACE(call.kind + " #" + std::to_string(call.ordinal) + " of " + call.target +
                         " failing with errno " + std::to_string(error));
            for (const auto& [name, contents] : original) {
                dir.write(name, contents);
            }
            const Fault fault{call.kind, call.ordinal, error};
            const RunResult run = runWithFault(dir, scenario.args, logPath(), &fault);
            const FileTree changes = changesBetween(original, dir.snapshot());
            const std::vector<Call> made = parseLog(readWhole(logPath()));

            ASSERT_FALSE(run.timedOut);
            ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 8) << run.err;
            EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
            for (const auto& [name, contents] : changes) {
                EXPECT_EQ(name, scenario.output) << "a file besides the output changed";
            }
            bool hit = false;
            for (const Call& one : made) {
                hit =
                    hit || (one.failed && one.kind == call.kind &&
                            (call.kind == "open" ? one.target == call.target : one.fd == call.fd));
            }
            EXPECT_TRUE(hit) << "the run took another road before the faulted call";
            if (call.kind == "alloc") {
                expectLikeAnUnopenedFile(original, baseline, run, outputOf(run, changes));
                continue;
            }
            if (call.kind == "write" && call.fd == baseline.outputFd &&
                !leavesNoTrace(call, error, true)) {
                expectNothingReadAfterTheFailure(made);
            }
            expectOutcome(scenario, baseline, call, error, run, outputOf(run, changes), changes);
        }
    }
}

// With threads the calls come in another order from run to run, so the same fault hits
// different files: only the outcome is checked. The run ends by itself, only the output
// changes, and the output and messages are those of the unfaulted run unless the fault left
// its mark: a message about an input (output whole or not), or a failed write (exit 8, the
// output a prefix).
void expectThreadedOutcome(const Baseline& baseline, const RunResult& run,
                           const std::string& output) {
    const bool inputTrouble = run.err.find("Error reading file ") != std::string::npos ||
                              run.err.size() != baseline.run.err.size();
    if (run.exitStatus == 0 && !inputTrouble) {
        EXPECT_EQ(run.err, baseline.run.err);
        EXPECT_EQ(output, baseline.output);
    } else if (run.exitStatus == 8) {
        EXPECT_TRUE(run.err.find("Error writing ") != std::string::npos ||
                    run.err.find("Unable to open output file ") != std::string::npos)
            << run.err;
        if (output != "<unchanged>") {
            EXPECT_EQ(baseline.output.compare(0, output.size(), output), 0)
                << "the output is not a prefix of the full output";
        }
    } else {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
    }
}

TEST_P(FaultInjection, WithThreadsEveryFailedCallEndsTheRunCleanly) {
    const Scenario& scenario = GetParam();
    writeSources(dir);
    const FileTree original = dir.snapshot();
    const Baseline baseline = runUnfaulted(original);
    ASSERT_EQ(baseline.run.exitStatus, 0) << baseline.run.err;
    // At 4 threads the committer looks at every input before a worker takes it; at 8 the
    // workers do.
    for (const unsigned threads : {4U, 8U}) {
        for (const Call& call : baseline.calls) {
            for (const int error : errorsFor(call.kind)) {
                SCOPED_TRACE(call.kind + " #" + std::to_string(call.ordinal) +
                             " failing with errno " + std::to_string(error) + " in a run with " +
                             std::to_string(threads) + " threads");
                for (const auto& [name, contents] : original) {
                    dir.write(name, contents);
                }
                const Fault fault{call.kind, call.ordinal, error};
                const RunResult run = runWithFault(dir, scenario.args, logPath(), &fault, threads);
                const FileTree changes = changesBetween(original, dir.snapshot());
                ASSERT_FALSE(run.timedOut);
                EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
                EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
                for (const auto& [name, contents] : changes) {
                    EXPECT_EQ(name, scenario.output) << "a file besides the output changed";
                }
                // The output is opened, and an appended file's last byte looked at, before any
                // thread starts: those calls come first in every run.
                const bool beforeThreads =
                    call.kind == "pread" || call.kind == "ftruncate" ||
                    (call.kind == "open" && call.ordinal == baseline.outputOpen);
                if (beforeThreads) {
                    expectOutcome(scenario, baseline, call, error, run, outputOf(run, changes),
                                  changes);
                } else {
                    expectThreadedOutcome(baseline, run, outputOf(run, changes));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultInjection,
    ::testing::Values(
        Scenario{"ReplacingAFile", {"-v", "-oout.txt", "a.asm", "missing.asm", "b.asm"}, "out.txt"},
        Scenario{
            "AppendingOntoCtrlZ", {"-v", "-a", "-oold.txt", "b.asm", "old.txt"}, "old.txt", true},
        // A path too long for a message of ordinary length.
        Scenario{"ToStandardOutput", {"-v", "a.asm", "b.asm", std::string(1500, 'n')}, ""}),
    [](const ::testing::TestParamInfo<Scenario>& run) { return std::string(run.param.name); });

// The dependency file is written in one go after the output is closed: a failed open, write
// or close of it ends the run with status 8 and never leaves half a file for make to read.
TEST(FaultInjectionOfTheDependencyFile, LeavesItWholeEmptyOrMissing) {
    ScratchDir dir;
    ScratchDir logs;
    writeSources(dir);
    const FileTree original = dir.snapshot();
    const std::vector<std::string> args = {"-oout.txt", "a.asm", "b.asm"};
    ::setenv("KALDREX_DEPFILE", "deps.d", 1);
    const RunResult baseline = runWithFault(dir, args, logs.pathOf("calls.log"), nullptr);
    const std::vector<Call> calls = parseLog(readWhole(logs.pathOf("calls.log")));
    const FileTree written = changesBetween(original, dir.snapshot());
    ASSERT_EQ(baseline.exitStatus, 0) << baseline.err;
    ASSERT_EQ(written.count("deps.d"), 1u);

    int depfileFd = -1;
    unsigned faulted = 0;
    for (const Call& call : calls) {
        if (call.kind == "open" && call.target == "deps.d") {
            depfileFd = call.fd;
        } else if (depfileFd < 0 || call.fd != depfileFd ||
                   (call.kind != "write" && call.kind != "close")) {
            continue;  // a failed lock leaves the file unlocked, and that is all
        }
        SCOPED_TRACE(call.kind + " #" + std::to_string(call.ordinal));
        for (const auto& [name, contents] : original) {
            dir.write(name, contents);
        }
        std::remove(dir.pathOf("deps.d").c_str());
        const Fault fault{call.kind, call.ordinal, call.kind == "write" ? ENOSPC : EIO};
        const RunResult run = runWithFault(dir, args, logs.pathOf("calls.log"), &fault);
        const FileTree changes = changesBetween(original, dir.snapshot());
        ++faulted;
        EXPECT_EQ(run.exitStatus, 8);
        EXPECT_EQ(run.err, baseline.err + "Error writing dependency file deps.d\r\n");
        EXPECT_EQ(changes.at("out.txt"), written.at("out.txt"));
        const auto depfile = changes.find("deps.d");
        if (call.kind == "open") {
            EXPECT_EQ(depfile, changes.end());
        } else if (call.kind == "write") {
            EXPECT_EQ(depfile->second, "");
        } else {
            EXPECT_EQ(depfile->second, written.at("deps.d"));
        }
    }
    ::unsetenv("KALDREX_DEPFILE");
    EXPECT_EQ(faulted, 3u) << "expected one open, one write and one close of the file";
}

// Every read of a source lands on a 64-byte boundary, whichever thread makes it and for
// whatever reason: the committer's look at a small first input, the run-alone look at a few
// small inputs, whole files, spliced includes, and the parts of a big file. Each file's size
// is off a boundary, so a read behind a short one would be off it too.
TEST(ReadsOfTheSources, LandOnA64ByteBoundaryAtEveryThreadCount) {
    ScratchDir dir;
    ScratchDir logs;
    std::string root = ";***DT root\r\n;tp=@ r\r\n";
    for (int file = 0; file < 6; ++file) {
        std::string text = ";***DT inc" + std::to_string(file) + "\r\n";
        for (int line = 0; line < 700 * (file + 1); ++line) {
            text += "; tp=@ line " + std::to_string(line) + (line % 2 == 0 ? "\r\n" : "\n");
        }
        dir.write("inc" + std::to_string(file) + ".asm", text + "x");
        root += "$include inc" + std::to_string(file) + ".asm\n";
    }
    dir.write("root.asm", root + "; end");
    std::string big = "/***DT big\r\n";
    while (big.size() < (std::size_t{9} << 20)) {
        big += " * tp=@ in a big file, cut into parts\r\n\tmov eax, ebx\r\n";
    }
    dir.write("big.c", big + " */x");
    for (const char* name : {"s1.asm", "s2.asm", "s3.asm"}) {
        dir.write(name, ";***DT small\n;tp=@ s\n" + std::string(100, 'x'));
    }
    struct Run {
        unsigned threads;
        std::vector<std::string> args;
    };
    const std::vector<Run> runs = {
        {0, {"-oout.txt", "s1.asm", "s2.asm", "s3.asm"}},
        {1, {"-oout.txt", "root.asm", "big.c", "s1.asm"}},
        {2, {"-oout.txt", "root.asm", "big.c", "s1.asm"}},
        {8, {"-oout.txt", "root.asm", "big.c", "s1.asm"}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE("threads " + std::to_string(run.threads));
        const RunResult result =
            runWithFault(dir, run.args, logs.pathOf("calls.log"), nullptr, run.threads);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        std::size_t sourceReads = 0;
        for (const Call& call : parseLog(readWhole(logs.pathOf("calls.log")))) {
            const bool ofASource = call.target.ends_with(".asm") || call.target.ends_with(".c");
            if ((call.kind == "read" || call.kind == "pread") && ofASource) {
                ++sourceReads;
                EXPECT_EQ(call.pastBoundary, 0)
                    << call.kind << " #" << call.ordinal << " of " << call.target;
            }
        }
        EXPECT_GT(sourceReads, 3u);
    }
}

}  // namespace
}  // namespace kaldrex::e2e
