// Piece cutting and the input text-stream rules at every read block size.
#include "common/source_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace kaldrex
