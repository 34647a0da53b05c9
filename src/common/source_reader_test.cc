// SPDX-License-Identifier: MIT
// Piece cutting and the input text-stream rules at every read block size.
#include "common/source_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kaldrex {
namespace {

std::string uniqueTempPath() {
    std::random_device seed;
    return (std::filesystem::temp_directory_path() /
            ("kaldrex_reader_" + std::to_string(seed()) + std::to_string(seed())))
        .string();
}

// A file on disk holding `content`, removed when the test ends.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& content) : path(uniqueTempPath()) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        EXPECT_TRUE(out.good());
    }
    [[nodiscard]] int open() const {
        FileFacts facts;
        return openForReading(path.c_str(), facts);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// The rules written the slow, obvious way over a whole string: the pieces whole, NULs and all.
std::vector<std::string> expectedWholePieces(std::string raw) {
    if (!raw.empty() && raw.back() == '\x1A') {
        raw.pop_back();
    }
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) {
            text += raw[i];
        }
    }
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        while (at + length < text.size() && length < kPieceLimit) {
            ++length;
            if (text[at + length - 1] == '\n') {
                break;
            }
        }
        pieces.push_back(text.substr(at, length));
        at += length;
    }
    return pieces;
}

// Each piece's text up to a NUL, as the scanner takes it.
std::vector<std::string> expectedPieces(const std::string& raw) {
    std::vector<std::string> pieces = expectedWholePieces(raw);
    for (std::string& piece : pieces) {
        if (const std::size_t nul = piece.find('\0'); nul != std::string::npos) {
            piece.resize(nul);
        }
    }
    return pieces;
}

std::vector<std::string> readPieces(const std::string& content, std::size_t blockSize) {
    TempFile file(content);
    const int fd = file.open();
    SourceReader reader;
    startReader(reader, fd, blockSize, true, content.size());
    // The scanner's contract with the reader: once more text is asked for while less than a
    // piece is in hand, either a whole piece is in hand or the text in hand is all there is.
    std::vector<std::string> pieces;
    for (;;) {
        std::string_view inHand = cleanText(reader);
        while (inHand.substr(0, kPieceLimit).find('\n') == std::string_view::npos &&
               inHand.size() < kPieceLimit && readMore(reader)) {
            inHand = cleanText(reader);
        }
        if (inHand.empty()) {
            break;
        }
        const std::size_t lineFeed = inHand.substr(0, kPieceLimit).find('\n');
        const std::size_t length = lineFeed != std::string_view::npos
                                       ? lineFeed + 1
                                       : std::min(inHand.size(), kPieceLimit);
        const std::string_view piece = inHand.substr(0, length);
        pieces.emplace_back(piece.substr(0, piece.find('\0')));
        consume(reader, length);
    }
    EXPECT_TRUE(hasAllText(reader));
    EXPECT_FALSE(reader.readFailed);
    closeFile(fd);
    return pieces;
}

const std::size_t kBlockSizes[] = {1, 2, 3, 64, 254, 255, 256, 257, 1000, kDefaultBlockSize};

TEST(SourceReader, EdgeCasesAtEveryBlockSize) {
    const std::string cases[] = {
        "",
        "a",
        "one\ntwo\n",
        "no final line feed",
        "crlf\r\nlines\r\n",
        "lone\rcr\r",
        "\r",
        "\r\r\n\r",
        "ctrl-z at end\n\x1A",
        "\x1A",
        "\x1A\x1A",
        "\x1A in the middle\n",
        "cr then ctrl-z\r\x1A",
        "crlf then ctrl-z\r\n\x1A",
        std::string(255, 'x') + "\n" + "next\n",
        std::string(254, 'x') + "\r\n" + "next\n",
        std::string(256, 'x') + "\n",
        std::string(300, 'y'),
        std::string(600, 'z') + "\n",
        std::string("nul\0hidden\nafter\n", 17),
        std::string("\0\n\0\0\n", 5),
        std::string(254, 'x') + "\r" + std::string(10, 'y') + "\n",
        // Lines long and short around the steps in which the reader cleans its text.
        std::string(63, 'a') + "\n;*" + std::string(100, 'b') + "\n/*c\n;x\n",
        std::string(64, 'a') + "\n" + std::string(64, 'a') + "\n$i\n" + std::string(200, 'q'),
        std::string(254, 'x') + "\n" + std::string(255, 'x') + "\n" + std::string(256, 'x') + "\n;",
        std::string(255, 'x') + ";*" + std::string(253, 'y') + "/*" + std::string(300, 'z') + "\n",
        std::string(510, 'x') + "$i" + std::string(1000, 'x'),
        std::string(127, 'x') + "\n;" + std::string(200, 'x') + "\n/\n$",
        std::string("nul\0;\n;*after\n", 14) + std::string(100, 'n') + std::string("\0\n", 2),
    };
    for (const std::string& content : cases) {
        for (const std::size_t blockSize : kBlockSizes) {
            EXPECT_EQ(readPieces(content, blockSize), expectedPieces(content))
                << "block size " << blockSize << ", content of " << content.size() << " bytes";
        }
    }
}

TEST(SourceReader, RandomTextMatchesTheRules) {
    // A fixed seed keeps a failing round reproducible.
    std::mt19937 random(12345);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const char alphabet[] = {'a', '\n', '\r', '\x1A', '\0', ';'};
    for (int round = 0; round < 200; ++round) {
        std::string content(random() % 2000, ' ');
        for (char& c : content) {
            c = alphabet[random() % sizeof alphabet];
        }
        const std::size_t blockSize = kBlockSizes[random() % std::size(kBlockSizes)];
        EXPECT_EQ(readPieces(content, blockSize), expectedPieces(content)) << "round " << round;
    }
}

// Lines of `spacing` bytes with their line feed, ending in CR LF, every third one in a lone CR
// instead when `lone`, for about 3000 bytes.
std::string sparseCarriageReturns(std::size_t spacing, bool lone) {
    std::string content;
    for (std::size_t line = 0; content.size() < 3000; ++line) {
        content.append(spacing - 1, static_cast<char>('a' + line % 26));
        content += lone && line % 3 == 1 ? "\r" : "\r\n";
    }
    return content;
}

TEST(SourceReader, SparseCarriageReturnsFoldAtEverySpacing) {
    // Once the first CR LF is folded, the bytes behind it move: CRs one to forty bytes apart,
    // in runs long enough for the fold to move many bytes at a time while it has folded out
    // only a few CRs and once it has folded out many.
    for (std::size_t spacing = 1; spacing <= 40; ++spacing) {
        for (const bool lone : {false, true}) {
            const std::string content = sparseCarriageReturns(spacing, lone);
            for (const std::size_t blockSize : kBlockSizes) {
                EXPECT_EQ(readPieces(content, blockSize), expectedPieces(content))
                    << "spacing " << spacing << (lone ? ", some CRs lone" : "") << ", block size "
                    << blockSize;
            }
        }
    }
}

// The clean text the way the scanner takes it: what is in hand, some of it consumed at a time,
// more asked for once little is left; `leaveEvery` bytes the file is left for a while.
std::string readClean(const std::string& content, std::size_t blockSize, std::size_t leaveEvery,
                      bool regular = true) {
    TempFile file(content);
    const int fd = file.open();
    SourceReader reader;
    startReader(reader, fd, blockSize, regular, regular ? content.size() : 0);
    std::string text;
    std::size_t sinceLeft = 0;
    for (;;) {
        if (cleanText(reader).size() < 300 && !readMore(reader) && cleanText(reader).empty()) {
            break;
        }
        const std::string_view inHand = cleanText(reader);
        const std::size_t take = std::min<std::size_t>(inHand.size(), 1 + text.size() % 4000);
        text.append(inHand.substr(0, take));
        consume(reader, take);
        sinceLeft += take;
        if (leaveEvery != 0 && sinceLeft >= leaveEvery) {
            leaveForAWhile(reader);
            sinceLeft = 0;
        }
    }
    EXPECT_FALSE(reader.readFailed);
    EXPECT_TRUE(hasAllText(reader));
    closeFile(fd);
    return text;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        text += piece;
    }
    return text;
}

// Big enough for a buffer that a file left for a while gives back, with CR LF pairs, lone CRs
// and Ctrl-Z bytes on every side of the clean steps and blocks.
std::string bigMixedText(std::size_t size) {
    std::mt19937 random(777);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const char alphabet[] = {'a', 'b', '\n', '\r', '\x1A', '\0', ';'};
    std::string text(size, ' ');
    for (char& c : text) {
        c = alphabet[random() % sizeof alphabet];
    }
    return text;
}

TEST(SourceReader, CleanTextInHandAtEveryBlockSize) {
    const std::string small = "crlf\r\nlone\rcr\r\n\r\r\nend\r\x1A";
    for (const std::size_t blockSize : kBlockSizes) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        EXPECT_EQ(readClean(small, blockSize, 0), joined(expectedWholePieces(small)));
        EXPECT_EQ(readClean(small, blockSize, 3), joined(expectedWholePieces(small)));
    }
}

TEST(SourceReader, CleanTextInHandWhenLeftForAWhile) {
    const std::string big = bigMixedText(std::size_t{3} << 20) + "\r\n\x1A";
    const std::string expected = joined(expectedWholePieces(big));
    for (const std::size_t leaveEvery : {std::size_t{0}, std::size_t{1000}, std::size_t{70000}}) {
        SCOPED_TRACE("left every " + std::to_string(leaveEvery) + " bytes");
        EXPECT_EQ(readClean(big, kDefaultBlockSize, leaveEvery), expected);
        EXPECT_EQ(readClean(big, kDefaultBlockSize, leaveEvery, false), expected);
    }
}

// Opens a file holding `first`, then has it hold `then` (behind `first` when `append`), and
// reads the clean text from the open descriptor.
std::string readAfterChange(const std::string& first, const std::string& then, bool append,
                            std::size_t blockSize) {
    TempFile file(first);
    FileFacts facts;
    const int fd = openForReading(file.path.c_str(), facts);
    EXPECT_NE(fd, kNoFile);
    {
        std::ofstream out(file.path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out << then;
    }
    SourceReader reader;
    EXPECT_TRUE(startReader(reader, fd, blockSize, facts.isRegular, facts.size));
    std::string text;
    while (readMore(reader)) {
        text += cleanText(reader);
        consume(reader, cleanText(reader).size());
    }
    EXPECT_FALSE(reader.readFailed);
    closeFile(fd);
    return text;
}

// The size a regular file had when it was opened tells where its end is expected, never where
// it is: a file that grew or shrank since is read to its real end, at every block size.
TEST(SourceReader, AFileThatChangedSizeSinceItWasOpenedIsReadToItsEnd) {
#if defined(_WIN32)
    GTEST_SKIP() << "a file open for reading is open to no writer there";
#endif
    const std::string first = "one\r\ntwo\n";
    const std::string grown = "three\r\n" + std::string(3000, 'g');
    for (const std::size_t blockSize : kBlockSizes) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        EXPECT_EQ(readAfterChange(first, grown, true, blockSize),
                  joined(expectedWholePieces(first + grown)));
        EXPECT_EQ(readAfterChange(first, "", false, blockSize), "");
        EXPECT_EQ(readAfterChange(first, "x\r\n", false, blockSize), "x\n");
    }
}

// The text the way the scanner takes it from a file that shows no CR: raw bytes ahead taken as
// clean text a block at a time, the file left for a while every `leaveEvery` bytes.
std::string readAhead(const std::string& content, std::size_t blockSize, std::size_t leaveEvery,
                      std::size_t& largestWaiting) {
    TempFile file(content);
    const int fd = file.open();
    SourceReader reader;
    startReader(reader, fd, blockSize, true, content.size());
    std::string text;
    std::size_t sinceLeft = 0;
    for (;;) {
        while (textAhead(reader).size() < 20000 && readAhead(reader)) {
        }
        // The longest run taken at once, as a line with no line feed is.
        takeAsClean(reader, textAhead(reader).size());
        const std::string_view inHand = cleanText(reader);
        if (inHand.empty()) {
            break;
        }
        const std::size_t take = std::min<std::size_t>(inHand.size(), 1 + text.size() % 5000);
        text.append(inHand.substr(0, take));
        consume(reader, take);
        sinceLeft += take;
        if (leaveEvery != 0 && sinceLeft >= leaveEvery) {
            leaveForAWhile(reader);
            largestWaiting = std::max(largestWaiting, reader.capacity);
            sinceLeft = 0;
        }
    }
    EXPECT_FALSE(reader.readFailed);
    EXPECT_TRUE(hasAllText(reader));
    closeFile(fd);
    return text;
}

// Text taken as clean straight from the raw bytes goes back to the file with them when the
// file is left, so the file holds little while it waits, and reads on to the same text, its
// final Ctrl-Z dropped however the buffer stood.
TEST(SourceReader, TextTakenAheadGoesBackWhenTheFileIsLeft) {
    std::string content = bigMixedText(std::size_t{3} << 20);
    std::erase(content, '\r');
    for (const std::string& ending : {std::string(), std::string("x\x1A"), std::string("\x1A")}) {
        for (const std::size_t leaveEvery : {std::size_t{7000}, std::size_t{300000}}) {
            SCOPED_TRACE("left every " + std::to_string(leaveEvery) + ", ending of " +
                         std::to_string(ending.size()));
            std::size_t largestWaiting = 0;
            const std::string whole = content + ending;
            EXPECT_EQ(readAhead(whole, kDefaultBlockSize, leaveEvery, largestWaiting),
                      joined(expectedWholePieces(whole)));
            EXPECT_LE(largestWaiting, std::size_t{64} * 1024);
        }
    }
}

// A file left for another one holds little: its raw bytes go back to the file.
TEST(SourceReader, AFileLeftForAWhileKeepsLittleBuffer) {
    const std::string big = bigMixedText(std::size_t{2} << 20);
    TempFile file(big);
    const int fd = file.open();
    SourceReader reader;
    startReader(reader, fd, kDefaultBlockSize, true, big.size());
    ASSERT_TRUE(readMore(reader));
    std::string text(cleanText(reader));
    consume(reader, text.size());
    leaveForAWhile(reader);
    EXPECT_LE(reader.capacity, std::size_t{64} * 1024);
    while (readMore(reader)) {
        text += cleanText(reader);
        consume(reader, cleanText(reader).size());
    }
    EXPECT_EQ(text, joined(expectedWholePieces(big)));
    closeFile(fd);
}

// Where the last read ended is a multiple of kBlockAlignment while reads give all they are
// asked (all but the last of a regular file): as each asks for a multiple of it, every read
// then began on one too, whatever the caller consumed and however CRs were folded.
bool readEndsAligned(const SourceReader& reader) {
    return std::bit_cast<std::uintptr_t>(reader.buffer.bytes + reader.rawEnd) % kBlockAlignment ==
           0;
}

// The clean text of `reader`, read as the scanner reads: odd amounts consumed, the file left
// now and then. Counts the reads, and those that did not end aligned before the file's end.
struct AlignedReading {
    std::string text;
    std::size_t reads = 0;
    std::size_t misaligned = 0;
};

AlignedReading readConsumingOddAmounts(SourceReader& reader, std::uint64_t fileEnd) {
    AlignedReading reading;
    reader.cleansAhead = true;  // as the scanner sets it at the first CR
    for (std::size_t round = 0;; ++round) {
        const std::uint64_t before = reader.nextOffset;
        const bool more = readMore(reader);
        const bool endReached =
            reader.positional ? reader.nextOffset == fileEnd : reader.unread == 0;
        if (reader.nextOffset != before && !endReached) {
            ++reading.reads;
            reading.misaligned += readEndsAligned(reader) ? 0 : 1;
        }
        if (!more && cleanText(reader).empty()) {
            return reading;
        }
        const std::string_view inHand = cleanText(reader);
        const std::size_t taken = std::min<std::size_t>(inHand.size(), 4097 + round % 61);
        reading.text += inHand.substr(0, taken);
        consume(reader, taken);
        if (round % 50 == 7) {
            leaveForAWhile(reader);
        }
    }
}

void expectAlignedReads(const TempFile& file, const std::string& content, std::size_t blockSize,
                        std::uint64_t partBegin) {
    const bool part = partBegin > 0;
    SCOPED_TRACE("block size " + std::to_string(blockSize) + (part ? ", a part" : ""));
    const int fd = file.open();
    SourceReader reader;
    ASSERT_TRUE(part ? startReaderOnRange(reader, fd, blockSize, {partBegin, kToTheEnd})
                     : startReader(reader, fd, blockSize, true, content.size()));
    const AlignedReading reading = readConsumingOddAmounts(reader, content.size());
    EXPECT_GT(reading.reads, 2U);
    EXPECT_EQ(reading.misaligned, 0U);
    EXPECT_EQ(reading.text, joined(expectedWholePieces(content.substr(partBegin))));
    closeFile(fd);
}

TEST(SourceReader, EveryReadLandsOnAnAlignedAddress) {
    const std::string big = bigMixedText(std::size_t{3} << 20) + "\r\n";
    const TempFile file(big);
    for (const std::size_t blockSize :
         {std::size_t{64}, std::size_t{64} << 10, kDefaultBlockSize}) {
        expectAlignedReads(file, big, blockSize, 0);
        expectAlignedReads(file, big, blockSize, 12345);  // a part of a file begins anywhere
    }
}

}  // namespace
}  // namespace kaldrex
