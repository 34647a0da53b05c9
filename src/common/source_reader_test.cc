// SPDX-License-Identifier: MIT
// Piece cutting and the input text-stream rules at every read block size.
#include "common/source_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kaldrex {
namespace {

// A file on disk holding `content`, removed when the test ends.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/kaldrex_reader_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        path = name;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { unlink(path.c_str()); }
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

// What nextPiece gives for each piece: its text up to a NUL.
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
    const int fd = open(file.path.c_str(), O_RDONLY);
    SourceReader reader;
    startReader(reader, fd, blockSize);
    std::vector<std::string> pieces;
    std::string_view piece;
    while (nextPiece(reader, piece)) {
        pieces.emplace_back(piece);
    }
    EXPECT_FALSE(reader.readFailed);
    close(fd);
    return pieces;
}

// Pieces as the scanner takes them outside a group: it skips some pieces uncut and cuts the
// others, and the numbering counts them all. Every piece that begins like markup must be cut.
constexpr LeadBytes kLead = {{';', '/', '$'}, {'*', '*', 'i'}};

bool worthALook(std::string_view wholePiece) {
    for (std::size_t k = 0; k < kLead.first.size(); ++k) {
        if (!wholePiece.empty() && wholePiece[0] == kLead.first[k] &&
            (wholePiece.size() < 2 || wholePiece[1] == kLead.second[k])) {
            return true;
        }
    }
    return false;
}

// Skips and cuts as the scanner does: each piece cut, by its number, and the number of
// pieces in all.
std::pair<std::map<std::uint32_t, std::string>, std::uint32_t> skipAndCut(
    const std::string& content, std::size_t blockSize) {
    TempFile file(content);
    const int fd = open(file.path.c_str(), O_RDONLY);
    SourceReader reader;
    startReader(reader, fd, blockSize);
    std::map<std::uint32_t, std::string> cut;
    std::uint32_t number = 0;
    std::string_view piece;
    for (;;) {
        number += skipPieces(reader, kLead);
        if (!nextPiece(reader, piece)) {
            break;
        }
        cut[++number] = piece;
    }
    close(fd);
    return {cut, number};
}

// Each piece cut is the right one for its number, and no piece worth a look was skipped.
void expectSkippingKeepsNumbers(const std::string& content, std::size_t blockSize) {
    const std::vector<std::string> whole = expectedWholePieces(content);
    const std::vector<std::string> texts = expectedPieces(content);
    const auto [cut, total] = skipAndCut(content, blockSize);
    EXPECT_EQ(total, whole.size());
    for (const auto& [number, piece] : cut) {
        ASSERT_LE(number, texts.size());
        EXPECT_EQ(piece, texts[number - 1]) << "piece " << number;
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_TRUE(cut.count(i + 1) == 1 || !worthALook(whole[i]))
            << "piece " << i + 1 << " was skipped";
    }
}

const std::size_t kBlockSizes[] = {1, 2, 3, 254, 255, 256, 257, 1000, kDefaultBlockSize};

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
        // Lines long and short around the chunks that skipping looks at whole.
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
            SCOPED_TRACE("skipping, block size " + std::to_string(blockSize) + ", content of " +
                         std::to_string(content.size()) + " bytes");
            expectSkippingKeepsNumbers(content, blockSize);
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

// Text whose lines are mostly short and sometimes longer than a piece, with wanted bytes at
// the starts of lines and pieces now and then.
// cppcheck-suppress constParameter ; drawing a number changes the generator
std::string randomLines(std::mt19937& random, std::size_t size, bool someCrLf = true) {
    const char alphabet[] = {'a', 'a', 'a', '*', 'i', ' ', ';', '/', '$', '\0', '\x80', '\xFF'};
    std::string text;
    while (text.size() < size) {
        const std::size_t length = random() % 8 == 0 ? random() % 700 : random() % 70;
        for (std::size_t i = 0; i < length; ++i) {
            text += alphabet[random() % sizeof alphabet];
        }
        text += someCrLf && random() % 20 == 0 ? "\r\n" : "\n";
    }
    return text;
}

TEST(SourceReader, SkippingKeepsTheNumbersOfRandomLines) {
    std::mt19937 random(2718);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 200; ++round) {
        const std::string content = randomLines(random, random() % 5000);
        const std::size_t blockSize = kBlockSizes[random() % std::size(kBlockSizes)];
        SCOPED_TRACE("round " + std::to_string(round) + ", block size " +
                     std::to_string(blockSize));
        expectSkippingKeepsNumbers(content, blockSize);
    }
}

// Skipping passes over whole pieces, none of them worth a look, and stops only before one
// that is or near the end of the text, which nextPiece takes from there.
void expectSkipStopsInTime(const std::string& text) {
    const std::vector<std::string> pieces = expectedWholePieces(text);
    const PieceSkip skip = skipPiecesIn(text, kLead);
    ASSERT_LE(skip.pieces, pieces.size());
    std::size_t bytes = 0;
    for (std::uint32_t i = 0; i < skip.pieces; ++i) {
        EXPECT_FALSE(worthALook(pieces[i])) << "piece " << i;
        bytes += pieces[i].size();
    }
    EXPECT_EQ(skip.bytes, bytes);
    const bool atLead = skip.pieces < pieces.size() && worthALook(pieces[skip.pieces]);
    EXPECT_TRUE(atLead || text.size() - skip.bytes < kChunkSize + kPieceLimit)
        << "stopped at " << skip.bytes << " of " << text.size();
}

TEST(SourceReader, SkippingGoesUpToAPieceWorthALookOrTheLastChunk) {
    std::mt19937 random(31415);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        expectSkipStopsInTime(randomLines(random, random() % 3000, false));
    }
}

// The masks of SSE2 and of the plain loop, and the plain ones byte by byte.
void expectSameMasks(const char* chunk, const LeadBytes& lead) {
    const ChunkMasks fast = chunkMasks(chunk, lead);
    const ChunkMasks portable = chunkMasksPortable(chunk, lead);
    EXPECT_EQ(fast.lineFeeds, portable.lineFeeds);
    EXPECT_EQ(fast.leadBytes, portable.leadBytes);
    for (std::size_t i = 0; i < kChunkSize; ++i) {
        const char c = chunk[i];
        const bool isLead = c == lead.first[0] || c == lead.first[1] || c == lead.first[2];
        EXPECT_EQ((portable.lineFeeds >> i) & 1, c == '\n' ? 1U : 0U) << "byte " << i;
        EXPECT_EQ((portable.leadBytes >> i) & 1, isLead ? 1U : 0U) << "byte " << i;
    }
}

TEST(SourceReader, ChunkMasksAgreeWithThePortableOnes) {
    std::mt19937 random(4242);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const char alphabet[] = {'\n', ';', '/', '$', 'a', '\0', '\x80', '\xFF', '\r', '\x8A'};
    for (int round = 0; round < 2000; ++round) {
        char chunk[kChunkSize];
        for (char& c : chunk) {
            c = alphabet[random() % sizeof alphabet];
        }
        const LeadBytes lead = {
            {alphabet[random() % 4], alphabet[random() % 4], alphabet[random() % 4]},
            {'*', '*', '*'}};
        SCOPED_TRACE("round " + std::to_string(round));
        expectSameMasks(chunk, lead);
    }
}

}  // namespace
}  // namespace kaldrex
