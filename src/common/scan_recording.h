// SPDX-License-Identifier: MIT
// Scans that run ahead of their turn: what they write and report is recorded in bounded
// blocks, in order, to be replayed through the real output and standard error at their turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_context.h"

namespace kaldrex {

// Each entry is a 32-bit word, the text's length times two plus its kind, then the text.
// For a console output every write is an entry of its own, so that the console sees the same
// writes; otherwise an entry holds a run of writes between two messages.
enum class EntryKind : std::uint32_t { kOutput = 0, kMessage = 1 };

struct RecordBlock {
    RecordBlock* next = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::unique_ptr<char[]> bytes;
};

enum class InputState : std::uint8_t {
    kWaiting,   // no worker has it (yet, or again after it was given up)
    kScanning,  // a worker is scanning it
    kFinished,  // scanned whole; its blocks wait for its turn
    kAtItsTurn  // the committer scans it itself when its turn comes (not a regular file, or a
                // shortage before its turn)
};

// One top-level input of the run.
struct InputSlot {
    std::string_view path;
    InputState state = InputState::kWaiting;
    RecordBlock* firstBlock = nullptr;  // published, not yet replayed, oldest first
    RecordBlock* lastBlock = nullptr;
    std::size_t pendingBlocks = 0;
    bool replayStarted = false;  // something of it has reached the real output or standard error
    bool streaming = false;      // its worker holds the real output and writes straight through
    unsigned worker = 0;
    RunCounters counters;  // of the whole scan, once finished
    FilesRead filesRead;   // for the dependency file, once finished
};

inline constexpr std::size_t kNoEntry = SIZE_MAX;
inline constexpr std::size_t kRecordBlockSize = std::size_t{64} * 1024;
// A worker that is not at the head holds at most this much recorded text, then waits.
inline constexpr std::size_t kRecordBudget = std::size_t{1} << 20;
// The input at its turn takes the real output once this many of its blocks wait for replay.
inline constexpr std::size_t kHeadBacklog = 4;

// What the committer and the workers share; every field is guarded by `mutex`.
struct ScanPool {
    std::mutex mutex;
    // The committer waits for the head's blocks and for the count of scans; idle workers wait
    // for an input; each worker waits on its own for room and for its turn, so a replayed
    // block or a new head wakes only the one worker it concerns. Each waiter rechecks.
    std::condition_variable committerWake;
    std::condition_variable workersWake;
    std::unique_ptr<std::condition_variable[]> workerWake;
    unsigned idleWorkers = 0;  // waiting for an input
    std::size_t workerCount = 0;
    // A window of the inputs, reused round: input i has slot i % inputs.size(), given to it
    // once input i - inputs.size() is committed, so memory does not grow with their number.
    std::span<InputSlot> inputs;
    std::size_t inputCount = 0;
    std::size_t nextInput = 0;  // no waiting input that a worker may take lies before it
    std::size_t head = 0;       // the input whose turn it is
    // Set while one scan needs the run to itself: the committer scanning an input at its turn,
    // or the head's worker after a shortage of descriptors or memory. Every other scan gives
    // its input up, which is taken again afterwards.
    bool paused = false;
    std::size_t exclusiveInput = SIZE_MAX;  // the head's worker that paused the others
    bool stopping = false;
    // paused or stopping, for a look without the lock; set whenever either changes.
    std::atomic<bool> yielding = false;
    unsigned scanning = 0;                     // workers inside a scan
    std::unique_ptr<std::size_t[]> bytesHeld;  // per worker: its blocks not yet replayed
    // The run's output, which the committer holds. It offers it while it waits for the head
    // with every block of it replayed; the head's worker then takes it and writes straight
    // through until its scan ends. Whoever holds it is the one thread that writes to it and
    // to standard error.
    OutputSink* realOutput = nullptr;
    bool outputOffered = false;
    RecordBlock* freeBlocks = nullptr;  // replayed blocks kept for reuse
};

// Slots for this many inputs at most: workers run at most this far ahead of the head.
inline constexpr std::size_t kInputWindow = 256;

inline InputSlot& slotOf(ScanPool& pool, std::size_t input) {
    return pool.inputs[input % pool.inputs.size()];
}
inline const InputSlot& slotOf(const ScanPool& pool, std::size_t input) {
    return pool.inputs[input % pool.inputs.size()];
}

// Why a scan ahead of its turn ended early; its record is then dropped.
enum class GiveUp : std::uint8_t {
    kNone,
    kForOthers,  // paused or stopping: the input is taken again later, or never
    kAtItsTurn   // a shortage before its turn: the committer scans it at its turn
};

// The recording side of one worker. Lives in the worker's OutputSink while it scans.
struct ScanRecording {
    ScanPool* pool = nullptr;
    OutputSink* sink = nullptr;  // the worker's own; set to failed to wind a dropped scan down
    unsigned worker = 0;
    std::size_t input = 0;
    RecordBlock* current = nullptr;
    GiveUp giveUp = GiveUp::kNone;
    bool exclusive = false;
    // The scan holds the real output (in `sink`): its writes and messages go straight out.
    bool streaming = false;
    // Unless the output is a console, which sees every write on its own, consecutive writes
    // are kept as one: only their bytes and their place among the messages matter.
    bool mergeWrites = false;
    std::size_t lastOutputAt = kNoEntry;  // the output entry that ends the current block
    std::size_t lastOutputLength = 0;
    // A replica scan keeps nothing and counts the output bytes: the write that holds byte
    // `failingByte` (from 0) makes the sink failed, as that byte's write did at the real output.
    bool replica = false;
    std::uint64_t bytesSeen = 0;
    std::uint64_t failingByte = 0;
};

// Records one write to the output. Hot: guarded by bench/run at 2, 4 and 8 threads.
void recordOutput(ScanRecording& recording, std::string_view text);
// The same for a piece, whose only line feed, if any, is its last byte.
void recordPieceOutput(ScanRecording& recording, std::string_view piece);
// Records one message, whole and already in its written form.
void recordMessage(ScanRecording& recording, std::string_view message);

// Opens `path` for a scan that may be ahead of its turn: a file that is not a regular file is
// opened only at its turn, and a shortage of descriptors or memory is settled as a run with
// one thread would meet it. kNoFile with errno set, as openForReading.
int openAheadOfTurn(ScanRecording& recording, const char* path, FileFacts& facts);

// Opens an input or included file for the scan that writes to `sink`.
inline int openScanInput(const OutputSink& sink, const char* path, FileFacts& facts) {
    return sink.recording == nullptr ? openForReading(path, facts)
                                     : openAheadOfTurn(*sink.recording, path, facts);
}

// After an allocation failed in a scan ahead of its turn: true when the scan should try
// again, now that it has the run to itself; false when the shortage is real, or the input is
// left to its turn (and the scan winds down). Always false for a scan at its turn.
bool settleShortageAhead(ScanRecording& recording);
inline bool retryAfterShortage(const OutputSink& sink) {
    return sink.recording != nullptr && settleShortageAhead(*sink.recording);
}

// Called by the worker when its scan of `recording.input` has returned.
void finishScan(ScanRecording& recording, const RunCounters& counters, FilesRead& filesRead);

// Committer side. Gives the oldest published block of `input`, or nullptr when there is none
// now; the caller holds the lock.
RecordBlock* takeBlock(ScanPool& pool, std::size_t input);
// Calls `replayOutput` and `replayMessage` for each entry of the block, in order.
template <typename OutputFn, typename MessageFn>
void forEachEntry(const RecordBlock& block, OutputFn replayOutput, MessageFn replayMessage);
// Wakes every waiter, after a pause began or ended or the run stopped; the caller holds the
// lock.
void wakeAll(ScanPool& pool);
// Wakes the worker of the head input, after the head moved; the caller holds the lock.
void wakeHead(ScanPool& pool);
// Gives a replayed block back; the caller holds the lock.
void recycleBlock(ScanPool& pool, RecordBlock* block, unsigned worker);
// Frees every block of the pool's free list and of the inputs; at the end of the run.
void freeAllBlocks(ScanPool& pool);

template <typename OutputFn, typename MessageFn>
void forEachEntry(const RecordBlock& block, OutputFn replayOutput, MessageFn replayMessage) {
    std::size_t at = 0;
    while (at < block.used) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < sizeof word; ++i) {
            word |= static_cast<std::uint32_t>(static_cast<unsigned char>(block.bytes[at + i]))
                    << (8 * i);
        }
        at += sizeof word;
        const std::string_view text(block.bytes.get() + at, word >> 1);
        at += text.size();
        if ((word & 1) == static_cast<std::uint32_t>(EntryKind::kMessage)) {
            replayMessage(text);
        } else {
            replayOutput(text);
        }
    }
}

}  // namespace kaldrex
