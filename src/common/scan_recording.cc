// SPDX-License-Identifier: MIT
// Recording of scans ahead of their turn: blocks, the budget, and the waits that keep every
// open, every shortage and every byte where a run with one thread has it.
#include "common/scan_recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "common/line_feeds.h"
#include "common/messages.h"
#include "common/output_sink.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

using Lock = std::unique_lock<std::mutex>;

constexpr std::size_t kEntryHeader = sizeof(std::uint32_t);

bool othersMustYield(const ScanPool& pool, std::size_t input) {
    return pool.stopping || (pool.paused && pool.exclusiveInput != input);
}

void wakeEveryWorker(ScanPool& pool) {
    pool.yielding.store(pool.paused || pool.stopping, std::memory_order_release);
    pool.workersWake.notify_all();
    for (std::size_t worker = 0; worker < pool.workerCount; ++worker) {
        pool.workerWake[worker].notify_all();
    }
}

void freeBlock(RecordBlock* block) {
    std::default_delete<RecordBlock>()(block);
}

void freeChain(RecordBlock* block) {
    while (block != nullptr) {
        RecordBlock* const next = block->next;
        freeBlock(block);
        block = next;
    }
}

// Drops what the scan has recorded; the caller holds the lock.
void dropRecord(ScanPool& pool, InputSlot& slot, ScanRecording& recording) {
    for (RecordBlock* block = slot.firstBlock; block != nullptr;) {
        RecordBlock* const next = block->next;
        recycleBlock(pool, block, recording.worker);
        block = next;
    }
    slot.firstBlock = slot.lastBlock = nullptr;
    slot.pendingBlocks = 0;
    if (recording.current != nullptr) {
        recycleBlock(pool, recording.current, recording.worker);
        recording.current = nullptr;
    }
}

// Ends the scan's use of the run: nothing more is kept, no file is opened, and the scanner
// winds down as it does after a failed write.
void giveUp(ScanRecording& recording, GiveUp why) {
    if (recording.giveUp == GiveUp::kNone) {
        recording.giveUp = why;
    }
    recording.sink->writeFailed = true;
}

bool giveUpIfOthersMustYield(ScanRecording& recording) {
    if (othersMustYield(*recording.pool, recording.input)) {
        giveUp(recording, GiveUp::kForOthers);
        return true;
    }
    return false;
}

// A shortage met by a worker: before anything of its input is out, the committer does the
// input again at its turn; at the head, the worker waits until every other scan has given
// its files and memory back and then tries again, as a run with one thread would be placed.
// True when the caller should try again.
bool settleShortage(ScanRecording& recording, Lock& lock) {
    ScanPool& pool = *recording.pool;
    const InputSlot& slot = slotOf(pool, recording.input);
    if (pool.head != recording.input && !slot.replayStarted) {
        giveUp(recording, GiveUp::kAtItsTurn);
        return false;
    }
    if (recording.exclusive) {
        return false;  // alone already: the shortage is real
    }
    pool.workerWake[recording.worker].wait(lock, [&] {
        return othersMustYield(pool, recording.input) || pool.head == recording.input;
    });
    if (giveUpIfOthersMustYield(recording)) {
        return false;
    }
    pool.paused = true;
    pool.exclusiveInput = recording.input;
    recording.exclusive = true;
    wakeEveryWorker(pool);
    pool.committerWake.wait(lock, [&] { return pool.scanning == 1; });
    return true;
}

void publishCurrent(ScanPool& pool, ScanRecording& recording) {
    RecordBlock* const block = recording.current;
    recording.current = nullptr;
    if (block == nullptr) {
        return;
    }
    if (block->used == 0) {
        recycleBlock(pool, block, recording.worker);
        return;
    }
    InputSlot& slot = slotOf(pool, recording.input);
    block->next = nullptr;
    if (slot.lastBlock == nullptr) {
        slot.firstBlock = block;
    } else {
        slot.lastBlock->next = block;
    }
    slot.lastBlock = block;
    ++slot.pendingBlocks;
    if (pool.head == recording.input) {
        pool.committerWake.notify_all();
    }
}

bool mustWaitForRoom(const ScanPool& pool, const ScanRecording& recording) {
    if (othersMustYield(pool, recording.input) || pool.head == recording.input) {
        return false;
    }
    // The block about to be started counts too, so a worker never holds more than the budget.
    return pool.bytesHeld[recording.worker] + kRecordBlockSize > kRecordBudget;
}

// Swaps what two sinks write to and hold, each keeping its own recording.
void exchangeOutputs(OutputSink& one, OutputSink& other) {
    std::swap(one, other);
    std::swap(one.recording, other.recording);
}

// At its turn the scan waits until every block of it has been replayed and the committer
// offers the real output, then takes it: from here on it writes as a run with one thread
// does. False when the scan has to give up instead.
bool takeRealOutput(ScanRecording& recording, Lock& lock) {
    ScanPool& pool = *recording.pool;
    InputSlot& slot = slotOf(pool, recording.input);
    const auto offered = [&] { return pool.outputOffered && slot.pendingBlocks == 0; };
    if (!offered()) {
        // The committer has blocks of it to replay, or waits for it without having seen it
        // taken: it offers the output once it is waiting with nothing left to replay.
        pool.committerWake.notify_all();
        pool.workerWake[recording.worker].wait(
            lock, [&] { return othersMustYield(pool, recording.input) || offered(); });
    }
    if (giveUpIfOthersMustYield(recording)) {
        return false;
    }
    pool.outputOffered = false;
    exchangeOutputs(*pool.realOutput, *recording.sink);
    recording.streaming = true;
    slot.streaming = true;
    slot.replayStarted = true;
    return true;
}

RecordBlock* reuseOrAllocate(ScanPool& pool, std::size_t need) {
    if (pool.freeBlocks != nullptr && pool.freeBlocks->capacity >= need) {
        RecordBlock* const block = pool.freeBlocks;
        pool.freeBlocks = block->next;
        block->next = nullptr;
        block->used = 0;
        return block;
    }
    const std::size_t capacity = need > kRecordBlockSize ? need : kRecordBlockSize;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned at once; a failure is no throw.
    std::unique_ptr<RecordBlock> block(new (std::nothrow) RecordBlock);
    if (!block) {
        return nullptr;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the same, for the block's bytes.
    block->bytes.reset(new (std::nothrow) char[capacity]);
    if (!block->bytes) {
        return nullptr;
    }
    block->capacity = capacity;
    return block.release();
}

void writeEntryWord(char* at, std::size_t length, EntryKind kind) {
    const auto word = static_cast<std::uint32_t>(length << 1) | static_cast<std::uint32_t>(kind);
    for (std::size_t i = 0; i < kEntryHeader; ++i) {
        at[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
    }
}

// An output entry that writes run on gets its length word once it is closed: before a
// message, and before its block is published.
void sealOutputEntry(ScanRecording& recording) {
    if (recording.lastOutputAt != kNoEntry && recording.current != nullptr) {
        writeEntryWord(recording.current->bytes.get() + recording.lastOutputAt,
                       recording.lastOutputLength, EntryKind::kOutput);
    }
    recording.lastOutputAt = kNoEntry;
}

// Publishes the full block and starts one with room for `need` bytes; false when the scan
// has been given up, or when it has taken the real output at its turn (then `streaming`).
bool startBlock(ScanRecording& recording, std::size_t need) {
    ScanPool& pool = *recording.pool;
    sealOutputEntry(recording);
    Lock lock(pool.mutex);
    publishCurrent(pool, recording);
    if (mustWaitForRoom(pool, recording)) {
        // Once over the budget, wait until half of it is free again, so that a worker
        // far ahead is woken once per half budget rather than once per block.
        pool.workerWake[recording.worker].wait(lock, [&] {
            return othersMustYield(pool, recording.input) || pool.head == recording.input ||
                   pool.bytesHeld[recording.worker] <= kRecordBudget / 2;
        });
    }
    if (giveUpIfOthersMustYield(recording)) {
        return false;
    }
    // At its turn, the scan takes the real output once the replay falls behind it; until
    // then the committer's copying runs beside it.
    if (pool.head == recording.input &&
        slotOf(pool, recording.input).pendingBlocks >= kHeadBacklog) {
        static_cast<void>(takeRealOutput(recording, lock));
        return false;
    }
    for (;;) {
        RecordBlock* const block = reuseOrAllocate(pool, need);
        if (block != nullptr) {
            pool.bytesHeld[recording.worker] += block->capacity;
            recording.current = block;
            return true;
        }
        if (settleShortage(recording, lock)) {
            continue;
        }
        const InputSlot& slot = slotOf(pool, recording.input);
        if (recording.giveUp != GiveUp::kNone || slot.pendingBlocks == 0) {
            // Nothing in flight to wait for; only possible before anything of it is out.
            giveUp(recording, GiveUp::kAtItsTurn);
            return false;
        }
        // Alone and still short: the replay gives blocks back as it goes.
        pool.workerWake[recording.worker].wait(lock, [&] { return pool.freeBlocks != nullptr; });
    }
}

// Adds `text`, its line feeds stored as CR LF as the output stores them, to the output
// entry that ends the current block, as far as the block has room; gives how much it took.
std::size_t extendOutputEntry(ScanRecording& recording, std::string_view text) {
    RecordBlock& block = *recording.current;
    const std::size_t take = std::min(text.size(), (block.capacity - block.used) / 2);
    const std::size_t stored =
        expandLineFeeds(text.substr(0, take), block.bytes.get() + block.used);
    block.used += stored;
    recording.lastOutputLength += stored;
    return take;
}

// Merged writes: the output text runs on from entry to entry, one entry per run of writes
// between messages, split wherever a block is full.
void recordMergedOutput(ScanRecording& recording, std::string_view text) {
    while (!text.empty()) {
        const RecordBlock* const block = recording.current;
        if (block != nullptr && recording.lastOutputAt != kNoEntry &&
            block->capacity - block->used >= 2) {
            text.remove_prefix(extendOutputEntry(recording, text));
            continue;
        }
        if (block == nullptr || block->capacity - block->used < kEntryHeader + 2) {
            if (!startBlock(recording, kEntryHeader + 2)) {
                if (recording.streaming) {
                    writeToSink(*recording.sink, text);
                }
                return;
            }
        }
        recording.lastOutputAt = recording.current->used;
        recording.lastOutputLength = 0;
        recording.current->used += kEntryHeader;
        text.remove_prefix(extendOutputEntry(recording, text));
    }
}

// The length of `text` as the output stores it, each line feed as CR LF.
std::uint64_t storedLength(std::string_view text) {
    return text.size() + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// A scan that holds the real output writes as a run with one thread does.
void writeStraight(ScanRecording& recording, EntryKind kind, std::string_view text) {
    if (kind == EntryKind::kOutput) {
        writeToSink(*recording.sink, text);
    } else {
        writeBuiltMessage(text);
    }
}

void record(ScanRecording& recording, EntryKind kind, std::string_view text) {
    if (recording.giveUp != GiveUp::kNone || text.empty()) {
        return;
    }
    if (recording.streaming) {
        writeStraight(recording, kind, text);
        return;
    }
    if (recording.replica) {
        // The write holding the byte at which the real output failed fails here too.
        if (kind == EntryKind::kOutput) {
            recording.bytesSeen += storedLength(text);
            if (recording.bytesSeen > recording.failingByte) {
                recording.sink->writeFailed = true;
            }
        }
        return;
    }
    if (kind == EntryKind::kOutput && recording.mergeWrites) {
        recordMergedOutput(recording, text);
        return;
    }
    sealOutputEntry(recording);
    // Output is stored with its line feeds as CR LF, which at most doubles it; a message is
    // in its written form already.
    const std::size_t room = kind == EntryKind::kOutput ? 2 * text.size() : text.size();
    RecordBlock* block = recording.current;
    if (block == nullptr || block->capacity - block->used < kEntryHeader + room) {
        if (!startBlock(recording, kEntryHeader + room)) {
            if (recording.streaming) {
                writeStraight(recording, kind, text);
            }
            return;
        }
        block = recording.current;
    }
    char* at = block->bytes.get() + block->used;
    std::size_t stored = text.size();
    if (kind == EntryKind::kOutput) {
        stored = expandLineFeeds(text, at + kEntryHeader);
    } else {
        std::memcpy(at + kEntryHeader, text.data(), text.size());
    }
    writeEntryWord(at, stored, kind);
    block->used += kEntryHeader + stored;
}

}  // namespace

void recordOutput(ScanRecording& recording, std::string_view text) {
    record(recording, EntryKind::kOutput, text);
}

void recordPieceOutput(ScanRecording& recording, std::string_view piece) {
    RecordBlock* const block = recording.current;
    if (!recording.mergeWrites || recording.giveUp != GiveUp::kNone || block == nullptr ||
        recording.lastOutputAt == kNoEntry || block->capacity - block->used < piece.size() + 1) {
        record(recording, EntryKind::kOutput, piece);
        return;
    }
    // Hot: a piece has no line feed but perhaps its last byte, so it needs no search.
    const bool endsLine = !piece.empty() && piece.back() == '\n';
    const std::size_t text = piece.size() - (endsLine ? 1 : 0);
    char* const out = block->bytes.get() + block->used;
    std::memcpy(out, piece.data(), text);
    std::size_t stored = text;
    if (endsLine) {
        out[text] = '\r';
        out[text + 1] = '\n';
        stored += 2;
    }
    block->used += stored;
    recording.lastOutputLength += stored;
}

void recordMessage(ScanRecording& recording, std::string_view message) {
    record(recording, EntryKind::kMessage, message);
}

int openAheadOfTurn(ScanRecording& recording, const char* path, FileFacts& facts) {
    if (recording.giveUp != GiveUp::kNone) {
        errno = EINTR;
        return kNoFile;
    }
    // Hot for trees of many small files: the usual open takes no lock.
    const bool ordinary = readsTheSameAnyTime(path);
    if (recording.replica) {
        // A FIFO or device was read once already; it is not read again.
        if (!ordinary) {
            errno = EINTR;
            return kNoFile;
        }
        return openForReading(path, facts);
    }
    ScanPool& pool = *recording.pool;  // a replica has none
    if (!ordinary || pool.yielding.load(std::memory_order_acquire)) {
        Lock lock(pool.mutex);
        if (giveUpIfOthersMustYield(recording)) {
            errno = EINTR;
            return kNoFile;
        }
        // A FIFO or device is read once, by whoever reads it first: wait for the turn.
        pool.workerWake[recording.worker].wait(lock, [&] {
            return ordinary || othersMustYield(pool, recording.input) ||
                   pool.head == recording.input;
        });
        if (giveUpIfOthersMustYield(recording)) {
            errno = EINTR;
            return kNoFile;
        }
    }
    for (;;) {
        const int fd = openForReading(path, facts);
        const int openErrno = errno;
        if (fd != kNoFile || !isResourceShortage(openErrno)) {
            return fd;
        }
        Lock lock(pool.mutex);
        if (!settleShortage(recording, lock)) {
            errno = openErrno;
            return kNoFile;
        }
    }
}

bool settleShortageAhead(ScanRecording& recording) {
    if (recording.replica || recording.giveUp != GiveUp::kNone) {
        return false;
    }
    Lock lock(recording.pool->mutex);
    return settleShortage(recording, lock);
}

void finishScan(ScanRecording& recording, const RunCounters& counters, FilesRead& filesRead) {
    ScanPool& pool = *recording.pool;
    Lock lock(pool.mutex);
    InputSlot& slot = slotOf(pool, recording.input);
    --pool.scanning;
    if (recording.streaming) {
        exchangeOutputs(*recording.sink, *pool.realOutput);
        recording.streaming = false;
        slot.streaming = false;
    }
    const bool wasExclusive = recording.exclusive;
    if (recording.exclusive) {
        pool.paused = false;
        pool.exclusiveInput = SIZE_MAX;
        recording.exclusive = false;
        pool.yielding.store(pool.stopping, std::memory_order_release);
    }
    if (recording.giveUp == GiveUp::kNone) {
        sealOutputEntry(recording);
        publishCurrent(pool, recording);
        slot.counters = counters;
        slot.filesRead = std::move(filesRead);
        slot.state = InputState::kFinished;
    } else {
        dropRecord(pool, slot, recording);
        if (recording.giveUp == GiveUp::kAtItsTurn) {
            slot.state = InputState::kAtItsTurn;
        } else {
            slot.state = InputState::kWaiting;
            pool.nextInput = std::min(pool.nextInput, recording.input);
        }
    }
    // The committer may wait for this input or for the count of scans, an exclusive worker
    // for the count too, and idle workers for an input given up or the end of a pause.
    if (pool.head == recording.input || pool.paused) {
        pool.committerWake.notify_all();
    }
    if (recording.giveUp == GiveUp::kForOthers || (wasExclusive && !pool.paused)) {
        pool.workersWake.notify_all();
    }
}

void wakeAll(ScanPool& pool) {
    wakeEveryWorker(pool);
    pool.committerWake.notify_all();
}

void wakeHead(ScanPool& pool) {
    const InputSlot& slot = slotOf(pool, pool.head);
    if (slot.state == InputState::kScanning) {
        pool.workerWake[slot.worker].notify_all();
    }
}

RecordBlock* takeBlock(ScanPool& pool, std::size_t input) {
    InputSlot& slot = slotOf(pool, input);
    RecordBlock* const block = slot.firstBlock;
    if (block == nullptr) {
        return nullptr;
    }
    slot.firstBlock = block->next;
    if (slot.firstBlock == nullptr) {
        slot.lastBlock = nullptr;
    }
    --slot.pendingBlocks;
    slot.replayStarted = true;
    block->next = nullptr;
    return block;
}

void recycleBlock(ScanPool& pool, RecordBlock* block, unsigned worker) {
    pool.bytesHeld[worker] -= block->capacity;
    if (block->capacity != kRecordBlockSize) {
        freeBlock(block);
    } else {
        block->next = pool.freeBlocks;
        pool.freeBlocks = block;
    }
    if (pool.bytesHeld[worker] <= kRecordBudget / 2 || slotOf(pool, pool.head).worker == worker) {
        pool.workerWake[worker].notify_all();
    }
}

void freeAllBlocks(ScanPool& pool) {
    freeChain(pool.freeBlocks);
    pool.freeBlocks = nullptr;
    for (InputSlot& slot : pool.inputs) {
        freeChain(slot.firstBlock);
        slot.firstBlock = slot.lastBlock = nullptr;
    }
}

}  // namespace kaldrex
