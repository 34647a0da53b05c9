// SPDX-License-Identifier: MIT
// Threads take the next piece of the file with the fewest pieces under way and make it in a
// buffer of their own. A made piece waits for its turn in its file's list; the thread that
// made the piece next to go out writes it and every made piece after it, so that a file's
// writes follow one another without a hand-over between threads, and two files go at once.
#include "parallel/piece_files.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/nothrow_memory.h"

namespace kaldrex {
namespace {

// Pieces of a file made or being made and not yet written, at most: this many per thread.
constexpr std::size_t kPiecesUnderWayPerThread = 4;

// A piece made and waiting for its turn.
struct MadePiece {
    PlainFileWriter writer;  // its bytes; a failure to make it is a write failure
    bool ready = false;
};

// How far each file has come, kept under `mutex`.
struct PieceProgress {
    std::size_t nextToMake = 0;
    std::size_t nextToWrite = 0;
    std::unique_ptr<MadePiece[]> made;  // by index
    bool writing = false;               // a thread writes its made pieces
    bool failed = false;
};

struct PieceWork {
    std::span<PieceFile> files;
    std::unique_ptr<PieceProgress[]> progress;
    std::size_t mostUnderWay = 0;
    std::mutex mutex;
    std::condition_variable written;  // a piece was written: more may be taken
};

bool allTaken(const PieceWork& work) {
    for (std::size_t file = 0; file < work.files.size(); ++file) {
        if (work.progress[file].nextToMake < work.files[file].pieces) {
            return false;
        }
    }
    return true;
}

// The file whose next piece is the most needed, or files.size() when none may be taken now.
std::size_t fileToTake(const PieceWork& work) {
    std::size_t chosen = work.files.size();
    std::size_t fewest = work.mostUnderWay;
    for (std::size_t file = 0; file < work.files.size(); ++file) {
        const PieceProgress& progress = work.progress[file];
        const std::size_t underWay = progress.nextToMake - progress.nextToWrite;
        if (progress.nextToMake < work.files[file].pieces && underWay < fewest) {
            chosen = file;
            fewest = underWay;
        }
    }
    return chosen;
}

// Writes the made pieces of `file` from the next to go out on, while they follow one
// another; the lock is let go for each write.
void writeMadePieces(PieceWork& work, std::size_t file, std::unique_lock<std::mutex>& lock) {
    PieceProgress& progress = work.progress[file];
    progress.writing = true;
    while (progress.nextToWrite < work.files[file].pieces &&
           progress.made[progress.nextToWrite].ready) {
        const PlainFileWriter piece = std::move(progress.made[progress.nextToWrite].writer);
        const bool failed = progress.failed || piece.writeFailed;
        lock.unlock();
        const bool writeFailed =
            !failed && !writeAll(work.files[file].fd, piece.buffer.get(), piece.used);
        lock.lock();
        progress.failed = progress.failed || failed || writeFailed;
        ++progress.nextToWrite;
        work.written.notify_all();
    }
    progress.writing = false;
}

void makePieces(void* raw) {
    PieceWork& work = *static_cast<PieceWork*>(raw);
    std::unique_lock<std::mutex> lock(work.mutex);
    while (!allTaken(work)) {
        const std::size_t file = fileToTake(work);
        if (file == work.files.size()) {
            work.written.wait(lock);
            continue;
        }
        PieceProgress& progress = work.progress[file];
        const std::size_t index = progress.nextToMake++;
        const bool failed = progress.failed;
        lock.unlock();
        PlainFileWriter writer;
        if (!failed && startPlainPiece(writer)) {
            const PieceFile& pieceFile = work.files[file];
            pieceFile.makePiece(pieceFile.owner, index, writer);
        } else {
            writer.writeFailed = true;
        }
        lock.lock();
        progress.made[index] = {std::move(writer), true};
        if (!progress.writing) {
            writeMadePieces(work, file, lock);
        }
    }
}

}  // namespace

void writePieceFiles(std::span<PieceFile> files, unsigned threads) {
    PieceWork work;
    work.files = files;
    work.progress = newNothrowArray<PieceProgress>(files.size());
    bool ready = work.progress != nullptr;
    for (std::size_t file = 0; ready && file < files.size(); ++file) {
        work.progress[file].made = newNothrowArray<MadePiece>(files[file].pieces);
        ready = work.progress[file].made != nullptr;
    }
    if (!ready) {
        for (PieceFile& file : files) {
            file.writeFailed = true;
        }
        return;
    }
    work.mostUnderWay = kPiecesUnderWayPerThread * (threads > 0 ? threads : 1);
    const unsigned others = threads > 1 ? threads - 1 : 0;
    std::unique_ptr<ThreadHandle[]> handles = newNothrowArray<ThreadHandle>(others);
    unsigned started = 0;
    // A thread that cannot be started is no failure: the others make its pieces.
    while (handles && started < others && startThread(handles[started], makePieces, &work)) {
        ++started;
    }
    makePieces(&work);
    for (unsigned thread = 0; thread < started; ++thread) {
        joinThread(handles[thread]);
    }
    for (std::size_t file = 0; file < files.size(); ++file) {
        const PieceProgress& progress = work.progress[file];
        files[file].writeFailed = progress.failed || progress.nextToWrite < files[file].pieces;
    }
}

}  // namespace kaldrex
