// Block reading with CR LF folded to LF and a final Ctrl-Z dropped, once per block, so the
// scanner sees clean pieces. Hot: guarded by the piece cutting benchmark.
#include "common/source_reader.h"

#include <algorithm>
#include <cstring>

#include "common/posix_file.h"

namespace kaldrex {
namespace {

constexpr char kCtrlZ = 0x1A;
// Room for a whole piece, a held-back byte and a useful read behind them.
constexpr std::size_t kSmallestBuffer = 1024;

void findNextNul(SourceReader& reader) {
    const char* from = reader.buffer.get() + reader.start;
    const auto* nul =
        static_cast<const char*>(std::memchr(from, '\0', reader.cleanEnd - reader.start));
    reader.nextNul = nul ? static_cast<std::size_t>(nul - reader.buffer.get()) : reader.cleanEnd;
}

// Folds each CR LF in the bytes just read into LF, moving only the bytes behind a CR. A CR
// or Ctrl-Z at the very end is held back until the next read tells what follows it.
void cleanNewBytes(SourceReader& reader) {
    char* const base = reader.buffer.get();
    std::size_t from = reader.cleanEnd;
    std::size_t to = reader.cleanEnd;
    const std::size_t end = reader.rawEnd;
    while (from < end) {
        const auto* cr = static_cast<const char*>(std::memchr(base + from, '\r', end - from));
        const std::size_t runEnd = cr ? static_cast<std::size_t>(cr - base) : end;
        std::memmove(base + to, base + from, runEnd - from);
        to += runEnd - from;
        from = runEnd;
        if (!cr) {
            break;
        }
        if (runEnd + 1 == end) {
            base[to] = '\r';
            reader.cleanEnd = to;
            reader.rawEnd = to + 1;
            return;
        }
        if (base[runEnd + 1] != '\n') {
            base[to++] = '\r';
        }
        ++from;
    }
    const bool holdCtrlZ = to > reader.cleanEnd && base[to - 1] == kCtrlZ;
    reader.rawEnd = to;
    reader.cleanEnd = holdCtrlZ ? to - 1 : to;
}

// At the end of the file a held-back CR is an ordinary character and a Ctrl-Z is dropped.
void releaseHeldByte(SourceReader& reader) {
    if (reader.rawEnd > reader.cleanEnd && reader.buffer[reader.cleanEnd] == '\r') {
        reader.cleanEnd = reader.rawEnd;
    }
    reader.rawEnd = reader.cleanEnd;
}

void refill(SourceReader& reader) {
    char* const base = reader.buffer.get();
    if (reader.start > 0) {
        std::memmove(base, base + reader.start, reader.rawEnd - reader.start);
        reader.cleanEnd -= reader.start;
        reader.rawEnd -= reader.start;
        reader.start = 0;
    }
    const std::size_t ask = std::min(reader.capacity - reader.rawEnd, reader.blockSize);
    const long got = readSome(reader.fd, base + reader.rawEnd, ask);
    if (got > 0) {
        reader.rawEnd += static_cast<std::size_t>(got);
        cleanNewBytes(reader);
    } else {
        reader.readFailed = got < 0;
        reader.atEnd = true;
        releaseHeldByte(reader);
    }
    findNextNul(reader);
}

}  // namespace

void startReader(SourceReader& reader, int fd, std::size_t blockSize) {
    std::uint64_t fileSize = 0;
    std::size_t capacity = blockSize;
    if (regularFileSize(fd, fileSize) && fileSize < capacity) {
        // One more byte than the file lets the first read see its end in most cases.
        capacity = static_cast<std::size_t>(fileSize) + 1;
    }
    reader = SourceReader{};
    reader.fd = fd;
    reader.capacity = std::max(capacity, kSmallestBuffer);
    reader.blockSize = std::max<std::size_t>(blockSize, 1);
    reader.buffer = std::make_unique<char[]>(reader.capacity);
}

void startReaderOnText(SourceReader& reader, std::string_view text) {
    reader = SourceReader{};
    reader.capacity = std::max(text.size(), kSmallestBuffer);
    reader.blockSize = reader.capacity;
    reader.buffer = std::make_unique<char[]>(reader.capacity);
    std::memcpy(reader.buffer.get(), text.data(), text.size());
    reader.rawEnd = text.size();
    cleanNewBytes(reader);
    reader.atEnd = true;
    releaseHeldByte(reader);
    findNextNul(reader);
}

bool nextPiece(SourceReader& reader, std::string_view& text) {
    for (;;) {
        const std::size_t available = reader.cleanEnd - reader.start;
        const std::size_t limit = std::min(available, kPieceLimit);
        const char* const pieceStart = reader.buffer.get() + reader.start;
        const auto* lf = static_cast<const char*>(std::memchr(pieceStart, '\n', limit));
        if (lf || available >= kPieceLimit || (reader.atEnd && available > 0)) {
            const std::size_t length = lf ? static_cast<std::size_t>(lf - pieceStart) + 1 : limit;
            const std::size_t pieceEnd = reader.start + length;
            const std::size_t textEnd = std::min(pieceEnd, reader.nextNul);
            text = std::string_view(pieceStart, textEnd - reader.start);
            reader.start = pieceEnd;
            if (reader.nextNul < pieceEnd) {
                findNextNul(reader);
            }
            return true;
        }
        if (reader.atEnd) {
            return false;
        }
        refill(reader);
    }
}

}  // namespace kaldrex
