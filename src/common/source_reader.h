// SPDX-License-Identifier: MIT
// Input side of the text-stream rules: reads a file in blocks and hands out its clean text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/nothrow_memory.h"

namespace kaldrex {

// A piece ends after a line feed, after its 255th character, or at the end of the file.
inline constexpr std::size_t kPieceLimit = 255;
// Most bytes asked of one read: few system calls for a big file (256 reads for 256 MiB), while
// a smaller file gets a buffer of its own size plus one byte, so a tree of small files holds
// little.
inline constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 20;
// Most raw bytes turned into clean text at a time; a file left for an included one keeps no
// more than this and a piece in its buffer (see leaveForAWhile).
inline constexpr std::size_t kCleanStep = std::size_t{16} * 1024;

// One open input file and its buffer. The reader's contract:
//   - cleanText gives the clean text in hand: CR LF folded to LF, a CR or Ctrl-Z that the
//     next read may show to be half of a pair or the file's last byte held back;
//   - consume takes back how much of it the caller is done with;
//   - readMore puts more clean text behind what is in hand, reading a block when the raw
//     bytes run out; the text in hand moves to the front of the buffer then, so no view
//     into it survives a readMore (nor a readAhead);
//   - a caller that looks at the raw bytes itself may, while no CR has been folded out of
//     the buffer, take those that hold no CR LF and do not end in a CR as clean text as they
//     are (textAhead, readAhead, takeAsClean) and so spare the search for CRs.
// The buffer holds, in order: consumed bytes up to `start`; clean text in hand up to
// `cleanEnd`; a gap left by folded CRs up to `rawStart`; raw bytes not cleaned yet up to
// `rawEnd`; free room up to `capacity`. The buffer begins at a kBlockAlignment boundary and
// its capacity is a multiple of it; when the bytes kept are moved to the front, they are
// placed so that they end at such a boundary (`start` is then below kBlockAlignment). So each
// read lands on an aligned address and asks for a multiple of kBlockAlignment, which keeps
// a file's read position aligned too; the cost is a few bytes of room. What it buys is the
// kernel's faster copy into an aligned destination (5 % of the copy on a 15-core AMD EPYC
// server, see kBlockAlignment). A block size that is no multiple of it, as tests set, keeps
// the bytes at the very front instead.
struct SourceReader {
    int fd = -1;
    AlignedBytes buffer;
    std::size_t capacity = 0;
    std::size_t fullCapacity = 0;  // what the buffer grows back to after leaveForAWhile
    std::size_t blockSize = 0;     // most bytes asked of one read
    std::size_t start = 0;
    std::size_t cleanEnd = 0;
    std::size_t rawStart = 0;
    std::size_t rawEnd = 0;
    bool atEnd = false;  // the file has given all it has, or a read failed
    bool readFailed = false;
    // A regular file's bytes not read yet, by its size when it was opened; while that holds,
    // a read that gives less than asked up to that size is known to have reached the end.
    bool sizeKnown = false;
    std::uint64_t unread = 0;
    // A reader of a part of a file reads from `nextOffset` up to `endOffset` by position,
    // leaving the file's read position to others that read other parts of it at once.
    bool positional = false;
    std::uint64_t nextOffset = 0;
    std::uint64_t endOffset = 0;
    // Set by the caller once the raw bytes it looked at held a CR: from then on the file is
    // cleaned by readMore alone.
    bool cleansAhead = false;
    // takeAsClean dropped the file's final Ctrl-Z, which still sits at `rawEnd`.
    bool droppedCtrlZ = false;
};

// The bytes of a file from `begin` up to `end`; kToTheEnd for a part that runs to the end.
inline constexpr std::uint64_t kToTheEnd = UINT64_MAX;
struct FileRange {
    std::uint64_t begin = 0;
    std::uint64_t end = kToTheEnd;
};

// Prepares `reader` for the open descriptor `fd`. A regular file of `fileSize` bytes, less
// than `blockSize`, gets a buffer of its size, so a deep include chain of small files stays
// small. False when there is no memory for the buffer.
bool startReader(SourceReader& reader, int fd, std::size_t blockSize, bool isRegular,
                 std::uint64_t fileSize);

// Prepares `reader` to give the bytes of `range` of the open regular file `fd` as if they
// were a whole file. A part that begins and ends behind a line feed gives the clean text
// the whole file gives there, since no CR LF pair or final Ctrl-Z spans its edges.
bool startReaderOnRange(SourceReader& reader, int fd, std::size_t blockSize, FileRange range);

// Prepares `reader` to give `text` as the whole content of a file (tests, benchmarks).
void startReaderOnText(SourceReader& reader, std::string_view text);

inline std::string_view cleanText(const SourceReader& reader) {
    return {reader.buffer.bytes + reader.start, reader.cleanEnd - reader.start};
}

// Whether the text in hand is all the file has left: nothing more will come behind it.
inline bool hasAllText(const SourceReader& reader) {
    return reader.atEnd && reader.rawStart == reader.rawEnd;
}

inline void consume(SourceReader& reader, std::size_t bytes) {
    reader.start += bytes;
}

// The text in hand and, while no CR has been folded out of the buffer, the raw bytes behind
// it, which then lie where they would lie as clean text.
inline std::string_view textAhead(const SourceReader& reader) {
    const std::size_t end = reader.cleanEnd == reader.rawStart ? reader.rawEnd : reader.cleanEnd;
    return {reader.buffer.bytes + reader.start, end - reader.start};
}

// Reads a block behind the raw bytes and cleans none of it; false at the end of the file, or
// when the buffer is full of text in hand and raw bytes.
bool readAhead(SourceReader& reader);

// Takes the first `bytes` of textAhead, which the caller has seen to hold no CR LF and not to
// end in a CR, as clean text. A Ctrl-Z that is the last raw byte is held back, or dropped at
// the end of the file, as cleaning would.
void takeAsClean(SourceReader& reader, std::size_t bytes);

// Adds clean text behind the text in hand; false when the file has no more (then `atEnd`,
// and `readFailed` after a failed read), or when the buffer is full of text in hand.
bool readMore(SourceReader& reader);

// Before the file is left for another one, which may take long: gives the raw bytes not
// cleaned yet back to the file where it can seek, and moves the text in hand into a buffer
// of its size, so a waiting file holds little memory. The reading goes on as before.
void leaveForAWhile(SourceReader& reader);

}  // namespace kaldrex
