// Piece cutting and the input text-stream rules at every read block size.
#include "common/source_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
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

// The rules written the slow, obvious way over a whole string.
std::vector<std::string> expectedPieces(std::string raw) {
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
        std::string piece = text.substr(at, length);
        pieces.push_back(piece.substr(0, piece.find('\0')));
        at += length;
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

// Pieces as the scanner takes them outside a group: whole pieces that do not begin with a
// wanted byte are skipped uncut, each of the others is cut, and the numbering counts them all.
struct NumberedPiece {
    std::uint32_t number;
    std::string text;
    friend bool operator==(const NumberedPiece&, const NumberedPiece&) = default;
};
constexpr FirstBytes kWanted = {';', '/', '$'};

bool beginsWanted(const std::string& piece) {
    return !piece.empty() && (piece[0] == ';' || piece[0] == '/' || piece[0] == '$');
}

// Every wanted piece with its number, and last the number of pieces in all.
std::vector<NumberedPiece> expectedWantedPieces(const std::string& raw) {
    std::vector<NumberedPiece> wanted;
    const std::vector<std::string> pieces = expectedPieces(raw);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (beginsWanted(pieces[i])) {
            wanted.push_back({static_cast<std::uint32_t>(i + 1), pieces[i]});
        }
    }
    wanted.push_back({static_cast<std::uint32_t>(pieces.size()), "(end)"});
    return wanted;
}

std::vector<NumberedPiece> skipAndCutPieces(const std::string& content, std::size_t blockSize) {
    TempFile file(content);
    const int fd = open(file.path.c_str(), O_RDONLY);
    SourceReader reader;
    startReader(reader, fd, blockSize);
    std::vector<NumberedPiece> wanted;
    std::uint32_t number = 0;
    std::string_view piece;
    for (;;) {
        number += skipPieces(reader, kWanted);
        if (!nextPiece(reader, piece)) {
            break;
        }
        ++number;
        if (beginsWanted(std::string(piece))) {
            wanted.push_back({number, std::string(piece)});
        }
    }
    wanted.push_back({number, "(end)"});
    close(fd);
    return wanted;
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
        std::string(63, 'a') + "\n;" + std::string(100, 'b') + "\n/c\n",
        std::string(64, 'a') + "\n" + std::string(64, 'a') + "\n$x\n" + std::string(200, 'q'),
        std::string(254, 'x') + "\n" + std::string(255, 'x') + "\n" + std::string(256, 'x') + "\n;",
        std::string(255, 'x') + ";" + std::string(254, 'y') + "/" + std::string(300, 'z') + "\n",
        std::string(510, 'x') + "$" + std::string(1000, 'x'),
        std::string("nul\0;\n;after\n", 14) + std::string(100, 'n') + std::string("\0\n", 2),
    };
    for (const std::string& content : cases) {
        for (const std::size_t blockSize : kBlockSizes) {
            EXPECT_EQ(readPieces(content, blockSize), expectedPieces(content))
                << "block size " << blockSize << ", content of " << content.size() << " bytes";
            EXPECT_EQ(skipAndCutPieces(content, blockSize), expectedWantedPieces(content))
                << "skipping, block size " << blockSize << ", content of " << content.size() << " bytes";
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
std::string randomLines(std::mt19937& random, std::size_t size, bool someCrLf = true) {
    const char alphabet[] = {'a', 'a', 'a', 'a', ' ', ';', '/', '$', '\0', '\x80', '\xFF'};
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
    std::mt19937 random(2718);
    for (int round = 0; round < 200; ++round) {
        const std::string content = randomLines(random, random() % 5000);
        const std::size_t blockSize = kBlockSizes[random() % std::size(kBlockSizes)];
        EXPECT_EQ(skipAndCutPieces(content, blockSize), expectedWantedPieces(content))
            << "round " << round << ", block size " << blockSize;
    }
}

// Skipping stops only before a wanted piece or near the end of the text, which nextPiece
// takes from there.
TEST(SourceReader, SkippingGoesUpToAWantedPieceOrTheLastChunk) {
    std::mt19937 random(31415);
    for (int round = 0; round < 300; ++round) {
        const std::string text = randomLines(random, random() % 3000, false);
        std::vector<std::size_t> pieceStarts;
        for (std::size_t at = 0; at < text.size();) {
            pieceStarts.push_back(at);
            const std::size_t lineFeed = text.find('\n', at);
            at = std::min({at + kPieceLimit, text.size(), lineFeed + 1});
        }
        pieceStarts.push_back(text.size());
        const PieceSkip skip = skipPiecesIn(text, kWanted);
        ASSERT_LT(skip.pieces, pieceStarts.size()) << "round " << round;
        ASSERT_EQ(skip.bytes, pieceStarts[skip.pieces]) << "round " << round;
        for (std::uint32_t i = 0; i < skip.pieces; ++i) {
            ASSERT_FALSE(beginsWanted(text.substr(pieceStarts[i], 1))) << "round " << round << ", piece " << i;
        }
        const bool atWanted = skip.bytes < text.size() && beginsWanted(text.substr(skip.bytes, 1));
        EXPECT_TRUE(atWanted || text.size() - skip.bytes < kChunkSize + kPieceLimit)
            << "round " << round << ": stopped at " << skip.bytes << " of " << text.size();
    }
}

TEST(SourceReader, ChunkMasksAgreeWithThePortableOnes) {
    std::mt19937 random(4242);
    const char alphabet[] = {'\n', ';', '/', '$', 'a', '\0', '\x80', '\xFF', '\r', '\x8A'};
    for (int round = 0; round < 2000; ++round) {
        char chunk[kChunkSize];
        for (char& c : chunk) {
            c = alphabet[random() % sizeof alphabet];
        }
        const FirstBytes wanted = {alphabet[random() % 4], alphabet[random() % 4], alphabet[random() % 4]};
        const ChunkMasks fast = chunkMasks(chunk, wanted);
        const ChunkMasks portable = chunkMasksPortable(chunk, wanted);
        ASSERT_EQ(fast.lineFeeds, portable.lineFeeds) << "round " << round;
        ASSERT_EQ(fast.wanted, portable.wanted) << "round " << round;
        for (std::size_t i = 0; i < kChunkSize; ++i) {
            ASSERT_EQ((portable.lineFeeds >> i) & 1, chunk[i] == '\n' ? 1u : 0u);
        }
    }
}

}  // namespace
}  // namespace kaldrex
