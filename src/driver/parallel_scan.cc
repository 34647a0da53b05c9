// SPDX-License-Identifier: MIT
// Worker threads scan the regular inputs ahead of their turn into records; the calling thread
// is the committer, which replays each record at its input's turn through the real output and
// standard error, then lets that input's worker write the rest straight through, and scans
// itself what must be read at its turn.
#include "driver/parallel_scan.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "common/messages.h"
#include "common/nothrow_memory.h"
#include "common/scan_recording.h"
#include "extract/scan_source_file.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

using Lock = std::unique_lock<std::mutex>;

constexpr std::size_t kWorkerReadBlockSize = std::size_t{64} * 1024;

struct Worker {
    ScanPool* pool = nullptr;
    unsigned index = 0;
    RunContext context;
    ScanRecording recording;
    ThreadHandle thread;
};

// Once the output has refused a write, nothing later could reach it: stop reading.
void scanOneByOne(RunContext& context, std::span<char*> inputPaths) {
    for (char* path : inputPaths) {
        if (context.output.writeFailed) {
            break;
        }
        scanSourceFile(context, path);
    }
}

// Waits for an input a worker may scan; false when the run is over.
bool takeInput(ScanPool& pool, unsigned worker, std::size_t& input) {
    Lock lock(pool.mutex);
    for (;;) {
        if (pool.stopping) {
            return false;
        }
        const std::size_t windowEnd = pool.head + pool.inputs.size();
        const std::size_t end = windowEnd < pool.inputCount ? windowEnd : pool.inputCount;
        while (pool.nextInput < end && slotOf(pool, pool.nextInput).state != InputState::kWaiting) {
            ++pool.nextInput;
        }
        if (!pool.paused && pool.nextInput < end) {
            input = pool.nextInput++;
            slotOf(pool, input).state = InputState::kScanning;
            slotOf(pool, input).worker = worker;
            ++pool.scanning;
            return true;
        }
        ++pool.idleWorkers;
        pool.workersWake.wait(lock);
        --pool.idleWorkers;
    }
}

// What the scanner reads of the options; the output path, which it never reads, stays empty
// (copying it could fail for want of memory).
void copyScanOptions(RunOptions& scanOptions, const RunOptions& options) {
    scanOptions.append = options.append;
    scanOptions.verbose = options.verbose;
    scanOptions.noIncludes = options.noIncludes;
    scanOptions.keepPath = options.keepPath;
}

void scanAheadOfTurn(Worker& worker, std::size_t input) {
    RunContext& context = worker.context;
    context.counters = RunCounters{};
    const bool filesWanted = context.filesRead.wanted;
    context.filesRead = FilesRead{};
    context.filesRead.wanted = filesWanted;
    context.output.writeFailed = false;
    worker.recording.input = input;
    worker.recording.current = nullptr;
    worker.recording.lastOutputAt = kNoEntry;
    worker.recording.giveUp = GiveUp::kNone;
    worker.recording.exclusive = false;
    const std::string_view path = slotOf(*worker.pool, input).path;
    // A FIFO or device is read at its turn, by the committer; so is a path there is no
    // memory to look at, which the scan at its turn reports.
    const std::unique_ptr<char[]> copy = copyOfText(withoutTrailingComma(path));
    if (!copy || !readsTheSameAnyTime(copy.get())) {
        worker.recording.giveUp = GiveUp::kAtItsTurn;
    } else {
        scanSourceFile(context, path);
    }
    finishScan(worker.recording, context.counters, context.filesRead);
}

void runWorker(void* raw) {
    Worker& worker = *static_cast<Worker*>(raw);
    std::size_t input = 0;
    while (takeInput(*worker.pool, worker.index, input)) {
        scanAheadOfTurn(worker, input);
    }
}

void prepareWorker(Worker& worker, ScanPool& pool, unsigned index, const RunContext& context) {
    worker.pool = &pool;
    worker.index = index;
    copyScanOptions(worker.context.options, context.options);
    worker.context.filesRead.wanted = context.filesRead.wanted;
    // Several workers read at once: each reads in blocks of at most 64 KiB, so that
    // their buffers and records together stay within the run's memory bound.
    worker.context.readBlockSize = std::min(context.readBlockSize, kWorkerReadBlockSize);
    worker.context.hasOutputId = context.hasOutputId;
    worker.context.outputId = context.outputId;
    worker.context.output.recording = &worker.recording;
    worker.recording.pool = &pool;
    worker.recording.sink = &worker.context.output;
    worker.recording.worker = index;
    worker.recording.mergeWrites = !context.output.flushEachWrite;
}

// Scans the input at its turn in this thread, with every worker out of the way, so that it
// meets the descriptors and memory a run with one thread would.
void scanAtItsTurn(ScanPool& pool, RunContext& context, std::string_view path) {
    {
        Lock lock(pool.mutex);
        pool.paused = true;
        wakeAll(pool);
        pool.committerWake.wait(lock, [&] { return pool.scanning == 0; });
    }
    scanSourceFile(context, path);
    const Lock lock(pool.mutex);
    pool.paused = false;
    wakeAll(pool);
}

void addCounters(RunCounters& total, const RunCounters& part) {
    total.filesOpened += part.filesOpened;
    total.includeStatements += part.includeStatements;
    total.dtGroups += part.dtGroups;
}

// Writes one output entry, stored as the output stores it, through the real sink and gives
// false when the output refuses a write, with the offset (in stored bytes of this input's
// output) of the character before which the failed flush came in `failedAt`: in a run with
// one thread the write holding that character is the failed one. A console entry is one
// write as recorded.
bool replayOutput(OutputSink& sink, std::string_view stored, std::uint64_t& bytesOut,
                  std::uint64_t& failedAt) {
    std::size_t failedIn = 0;
    const bool written = writeExpandedToSink(sink, stored, failedIn);
    if (!written) {
        failedAt = bytesOut + failedIn;
    }
    bytesOut += stored.size();
    return written;
}

// Replays the entries through the real output and standard error in their recorded order,
// so the output buffer fills, and reaches its descriptor, where it would with one thread.
// Once a write fails, the rest is dropped, as one thread would read no further piece (and
// the piece of that write writes no message after it). False then.
bool replayBlock(RunContext& context, const RecordBlock& block, std::uint64_t& bytesOut,
                 std::uint64_t& failedAt) {
    bool failed = context.output.writeFailed;
    forEachEntry(
        block,
        [&](std::string_view text) {
            failed = failed || !replayOutput(context.output, text, bytesOut, failedAt);
        },
        [&](std::string_view message) {
            if (!failed) {
                writeBuiltMessage(message);
            }
        });
    return !failed;
}

// The counts and files read of a scan that one thread would have stopped at the write that
// holds output byte `failingByte`: the input is scanned again, keeping nothing, with that
// write failing, so the scan stops where one thread's would.
void countUpToFailedWrite(RunContext& context, std::string_view path, std::uint64_t failingByte) {
    RunContext replica;
    ScanRecording recording;
    copyScanOptions(replica.options, context.options);
    replica.readBlockSize = context.readBlockSize;
    replica.filesRead.wanted = context.filesRead.wanted;
    replica.hasOutputId = context.hasOutputId;
    replica.outputId = context.outputId;
    replica.output.recording = &recording;
    recording.sink = &replica.output;
    recording.replica = true;
    recording.failingByte = failingByte;
    scanSourceFile(replica, path);
    addCounters(context.counters, replica.counters);
    mergeFilesRead(context.filesRead, replica.filesRead);
}

void commitInput(ScanPool& pool, RunContext& context, std::size_t input) {
    Lock lock(pool.mutex);
    pool.head = input;
    wakeHead(pool);
    if (pool.idleWorkers > 0) {
        pool.workersWake.notify_all();  // the window moved on
    }
    const InputSlot& slot = slotOf(pool, input);
    std::uint64_t bytesOut = 0;
    std::uint64_t failedAt = 0;
    for (;;) {
        RecordBlock* const block = takeBlock(pool, input);
        if (block != nullptr) {
            lock.unlock();
            const bool replayed = replayBlock(context, *block, bytesOut, failedAt);
            lock.lock();
            recycleBlock(pool, block, slot.worker);
            if (!replayed) {
                lock.unlock();
                countUpToFailedWrite(context, slot.path, failedAt);
                return;
            }
        } else if (slot.state == InputState::kFinished) {
            addCounters(context.counters, slot.counters);
            mergeFilesRead(context.filesRead, slot.filesRead);
            return;
        } else if (slot.state == InputState::kAtItsTurn) {
            lock.unlock();
            scanAtItsTurn(pool, context, slot.path);
            return;
        } else {
            // Every block of it is out: its worker may write straight through from here on.
            if (slot.state == InputState::kScanning && !slot.streaming) {
                pool.outputOffered = true;
                pool.workerWake[slot.worker].notify_all();
            }
            pool.committerWake.wait(lock);
            pool.outputOffered = false;
        }
    }
}

void prepareSlot(InputSlot& slot, const char* path) {
    slot = InputSlot{};
    slot.path = path;
}

// Gives the slot of the committed input `input` to the input one window further on.
void passSlotOn(ScanPool& pool, std::span<char*> inputPaths, std::size_t input) {
    const std::size_t next = input + pool.inputs.size();
    if (next >= inputPaths.size()) {
        return;
    }
    const Lock lock(pool.mutex);
    prepareSlot(slotOf(pool, next), inputPaths[next]);
    if (pool.idleWorkers > 0) {
        pool.workersWake.notify_all();
    }
}

unsigned startWorkers(std::span<Worker> workers, ScanPool& pool, const RunContext& context) {
    unsigned started = 0;
    for (Worker& worker : workers) {
        prepareWorker(worker, pool, started, context);
        // A thread that cannot be started is no error: the run goes on with those it has.
        if (!startThread(worker.thread, runWorker, &worker)) {
            break;
        }
        ++started;
    }
    return started;
}

void stopWorkers(ScanPool& pool, std::span<Worker> workers) {
    {
        const Lock lock(pool.mutex);
        pool.stopping = true;
        wakeAll(pool);
    }
    for (Worker& worker : workers) {
        joinThread(worker.thread);
    }
}

}  // namespace

unsigned scanThreadCount(const char* setting) {
    if (setting != nullptr && *setting != '\0') {
        unsigned value = 0;
        const char* at = setting;
        while (*at >= '0' && *at <= '9' && value <= kMaxScanThreads) {
            value = value * 10 + static_cast<unsigned>(*at - '0');
            ++at;
        }
        if (value >= 1 && (*at == '\0' || value > kMaxScanThreads)) {
            return value > kMaxScanThreads ? kMaxScanThreads : value;
        }
    }
    const unsigned online = onlineProcessorCount();
    return online < kDefaultScanThreads ? online : kDefaultScanThreads;
}

void scanInputs(RunContext& context, std::span<char*> inputPaths, unsigned threads) {
    if (threads <= 1 || inputPaths.size() < 2) {
        scanOneByOne(context, inputPaths);
        return;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned at once; a failure is no throw.
    const std::size_t window = inputPaths.size() < kInputWindow ? inputPaths.size() : kInputWindow;
    const std::unique_ptr<InputSlot[]> slots(new (std::nothrow) InputSlot[window]);
    ScanPool pool;
    if (!slots) {
        scanOneByOne(context, inputPaths);
        return;
    }
    pool.inputs = std::span<InputSlot>(slots.get(), window);
    pool.inputCount = inputPaths.size();
    pool.realOutput = &context.output;
    for (std::size_t input = 0; input < window; ++input) {
        prepareSlot(pool.inputs[input], inputPaths[input]);
    }
    const unsigned wanted = window < threads ? static_cast<unsigned>(window) : threads;
    const std::unique_ptr<Worker[]> workers(wanted < 2 ? nullptr
                                                       : new (std::nothrow) Worker[wanted]);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned at once; a failure is no throw.
    pool.bytesHeld.reset(new (std::nothrow) std::size_t[wanted]());
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned at once; a failure is no throw.
    pool.workerWake.reset(new (std::nothrow) std::condition_variable[wanted]);
    pool.workerCount = wanted;
    if (wanted < 2 || !workers || !pool.bytesHeld || !pool.workerWake) {
        scanOneByOne(context, inputPaths);
        return;
    }
    const unsigned started = startWorkers(std::span<Worker>(workers.get(), wanted), pool, context);
    if (started > 0) {
        // The same stop as one by one: an input begun goes to its end, no later one begins.
        for (std::size_t input = 0; input < inputPaths.size() && !context.output.writeFailed;
             ++input) {
            commitInput(pool, context, input);
            passSlotOn(pool, inputPaths, input);
        }
    } else {
        scanOneByOne(context, inputPaths);
    }
    stopWorkers(pool, std::span<Worker>(workers.get(), started));
    freeAllBlocks(pool);
}

}  // namespace kaldrex
