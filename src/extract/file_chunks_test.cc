// SPDX-License-Identifier: MIT
// Big files scanned in parts: random files cut at many places, each part summed up and
// scanned on its own from the state the parts before it leave, must give the whole file's
// output and counts byte for byte; each summary must tell every entry state's end as the
// scan of the part from that state does.
#include "extract/file_chunks.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_sink.h"
#include "common/run_context.h"
#include "common/source_reader.h"
#include "extract/scan_source_file.h"
#include "extract/scratch_directory_test.h"
#include "platform/platform.h"
#include "support/collected_output.h"

namespace kaldrex {
namespace {

using namespace std::string_view_literals;

// Lines that open, continue and end groups of every kind, with the near misses, NULs and
// stamps; a random file is made of them, with long lines, CR LF and a final Ctrl-Z.
constexpr std::string_view kLines[] = {
    ";***DT semi\n",
    ";***DT+ semi explicit\n",
    "/***DT star\n",
    "/***DT+ star explicit\n",
    ";end\n",
    ";end tail\n",
    "/*end*/\n",
    "/*end*/ tail\n",
    " * star tp=@ s\n",
    "x*y tp=@,z\n",
    " */\n",
    "*\n",
    "\n",
    ";body tp=@ v\n",
    "; tp = @@ w\n",
    "mov ax, bx\n",
    ";\n",
    "$include inc.asm\n",
    "/*\n",
    "/***D\n",
    ";***DT\0+ nul\n"sv,
    "/\0**DT\n"sv,
    ";a\0b tp=@\n"sv,
    " *\0x\n"sv,
    "\0* ends a star group\n"sv,
    ";***DT",
    "x\r\n",
    "a\rb\n",
};

std::string longLine(std::mt19937& random) {
    static const std::size_t kLengths[] = {253, 254, 255, 256, 300, 509, 510, 511, 700};
    const std::size_t length = kLengths[random() % std::size(kLengths)];
    static const char* const kStarts[] = {";", "/*", " *", "x", ";***DT+", "/***DT"};
    std::string line = kStarts[random() % std::size(kStarts)];
    while (line.size() < length) {
        // Markup and stamps where the piece rule cuts the line.
        line += random() % 40 == 0 ? std::string(";***DT")
                                   : std::string(1, static_cast<char>('a' + random() % 3));
    }
    line.resize(length);
    return line + "\n";
}

std::string randomFile(std::mt19937& random, std::size_t lines) {
    const bool crlf = random() % 3 == 0;
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = random() % 12 == 0 ? longLine(random)
                                              : std::string(kLines[random() % std::size(kLines)]);
        if (crlf && line.size() > 1 && line.back() == '\n' && line[line.size() - 2] != '\r') {
            line.insert(line.size() - 1, 1, '\r');
        }
        text += line;
    }
    switch (random() % 4) {
        case 0:
            text += '\x1A';
            break;
        case 1:
            text += "\n\x1A";
            break;
        case 2:
            text += ";tail tp=@ without a line feed";
            break;
        default:
            break;
    }
    return text;
}

struct Scanned {
    std::string output;
    RunCounters counters;
};

class FileChunks : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(enterScratchDirectory("kaldrex_chunks_", directory));
        writeFile("inc.asm", ";***DT included tp=@\n;tp=@ line two\n");
    }
    void TearDown() override {
        if (file.fd != kNoFile) {
            closeFile(file.fd);
        }
        leaveScratchDirectory(directory);
    }

    [[nodiscard]] Scanned wholeScan(const std::string& path) const {
        Scanned scanned;
        RunContext context;
        context.readBlockSize = readBlockSize;
        CollectedOutput collected;
        collectInto(context.output, collected);
        scanSourceFile(context, path);
        scanned.output = collectedText(context.output, collected);
        scanned.counters = context.counters;
        return scanned;
    }

    void openChunked(const std::string& path) {
        FileFacts facts;
        file.fd = openForReading(path.c_str(), facts);
        ASSERT_NE(file.fd, kNoFile);
        file.id = facts.id;
        filePath = path;  // the file keeps a view: the caller's text may be a temporary
        file.path = filePath;
        fileSize = facts.size;
    }

    // Scans `range` from `entry` on its own; adds its output and counts to `into`.
    ScanEnd chunkScan(FileRange range, ScanPoint entry, Scanned& into) const {
        RunContext context;
        context.readBlockSize = readBlockSize;
        context.outerChain = outerChain;
        context.openLevels = 1;  // the file, opened once for all its parts
        CollectedOutput collected;
        collectInto(context.output, collected);
        ScanEnd end;
        EXPECT_TRUE(scanFileChunk(context, file, range, entry, end));
        into.output += collectedText(context.output, collected);
        into.counters.filesOpened += context.counters.filesOpened;
        into.counters.includeStatements += context.counters.includeStatements;
        into.counters.dtGroups += context.counters.dtGroups;
        return end;
    }

    void expectSummaryOfEveryEntry(FileRange range, const ChunkSummary& summary,
                                   std::size_t chunk) const {
        for (std::size_t state = 0; state < kScanStates; ++state) {
            const auto entry = static_cast<ScanState>(state);
            const ScanPoint from{entry, 1000, entry == ScanState::kOutside ? 0u : 990u};
            Scanned ignored;
            EXPECT_EQ(chunkScan(range, from, ignored).point, pointAfter(summary, from))
                << "chunk " << chunk << " from state " << state;
        }
    }

    // Cuts the open file, sums up every part, joins the parts' scans in order. Every
    // summary is held against the scans of its part from all five entry states.
    Scanned chunkedScan(std::uint64_t chunkBytes, std::uint64_t searchBytes) {
        std::vector<std::uint64_t> cuts(chunkCountFor(fileSize, chunkBytes));
        const std::size_t count = findChunkCuts(file.fd, fileSize, chunkBytes, cuts, searchBytes);
        Scanned joined;
        joined.counters.filesOpened = 1;
        ScanPoint entry;
        for (std::size_t chunk = 0; chunk < count; ++chunk) {
            const FileRange range = chunkRange(cuts, count, chunk);
            ChunkSummary summary;
            EXPECT_TRUE(summarizeChunk(file.fd, range, readBlockSize, summary));
            expectSummaryOfEveryEntry(range, summary, chunk);
            entriesSeen.insert(entry.state);
            const ScanEnd end = chunkScan(range, entry, joined);
            EXPECT_FALSE(end.readFailed);
            EXPECT_EQ(end.point, pointAfter(summary, entry)) << "chunk " << chunk;
            entry = end.point;
        }
        return joined;
    }

    std::string directory;
    std::size_t readBlockSize = kDefaultBlockSize;
    std::string filePath;
    ChunkedFile file;
    const IncludeChainLink* outerChain = nullptr;
    std::uint64_t fileSize = 0;
    std::set<ScanState> entriesSeen;
};

void expectSameScan(const Scanned& chunked, const Scanned& whole) {
    EXPECT_EQ(chunked.output, whole.output);
    EXPECT_EQ(chunked.counters.filesOpened, whole.counters.filesOpened);
    EXPECT_EQ(chunked.counters.includeStatements, whole.counters.includeStatements);
    EXPECT_EQ(chunked.counters.dtGroups, whole.counters.dtGroups);
}

TEST_F(FileChunks, PartsJoinedInOrderGiveTheWholeFilesScan) {
    std::mt19937 random(20261225);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    struct Cutting {
        std::uint64_t chunkBytes;
        std::uint64_t searchBytes;
    };
    // From a cut after every line to parts of many mask blocks; short searches make lines
    // that get no cut.
    const Cutting cuttings[] = {
        {1, kCutSearch},   {2, 3},    {7, kCutSearch},    {97, 64}, {255, 300},
        {256, kCutSearch}, {4096, 1}, {20000, kCutSearch}};
    // Under wine every read is a round trip to its server: fewer files there.
#if defined(_WIN32)
    constexpr int kRounds = 2;
#else
    constexpr int kRounds = 12;
#endif
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "big" + std::to_string(round) + ".asm";
        writeFile(name, randomFile(random, 200 + random() % 2200));
        readBlockSize = round % 3 == 2 ? 7 : kDefaultBlockSize;
        const Scanned whole = wholeScan(name);
        openChunked(name);
        for (const Cutting& cutting : cuttings) {
            SCOPED_TRACE(name + " in parts of " + std::to_string(cutting.chunkBytes));
            expectSameScan(chunkedScan(cutting.chunkBytes, cutting.searchBytes), whole);
        }
        closeFile(file.fd);
        file.fd = kNoFile;
    }
    // The cuts met every state: outside and inside each kind of group.
    EXPECT_EQ(entriesSeen.size(), kScanStates);
}

TEST_F(FileChunks, CutsLieBehindLineFeedsAndSkipLongLines) {
    const std::string text = "ab\n" + std::string(100, 'x') + "\r\n\n" + std::string(10, 'y');
    struct Case {
        std::string text;
        std::uint64_t chunkBytes;
        std::uint64_t searchBytes;
        std::vector<std::uint64_t> cuts;
    };
    const Case cases[] = {
        {text, 3, kCutSearch, {0, 3, 105, 106}},  // a line feed just before the aimed place
        {text, 4, kCutSearch, {0, 105, 106}},     // the CR LF pair stays whole
        {text, 50, 10, {0, 105}},                 // no line feed within 10 bytes of 50
        {text, 104, 2, {0, 105}},                 // the byte before the aim is the CR
        {text, 106, kCutSearch, {0, 106}},
        {text, 1000, kCutSearch, {0}},
        {"a\nb\n", 3, kCutSearch, {0}},  // no part after the file's last line feed
        {std::string(5000, 'z'), 100, kCutSearch, {0}},
    };
    for (const Case& c : cases) {
        writeFile("cuts.asm", c.text);
        openChunked("cuts.asm");
        std::vector<std::uint64_t> cuts(chunkCountFor(c.text.size(), c.chunkBytes));
        cuts.resize(findChunkCuts(file.fd, c.text.size(), c.chunkBytes, cuts, c.searchBytes));
        EXPECT_EQ(cuts, c.cuts) << "parts of " << c.chunkBytes;
        // The search reads at offsets and leaves the file where it stood, so that a file
        // that gives one part is then scanned whole from its start.
        char first[2] = {};
        EXPECT_EQ(readSome(file.fd, first, 2), 2);
        EXPECT_EQ(std::string(first, 2), c.text.substr(0, 2));
        closeFile(file.fd);
        file.fd = kNoFile;
    }
}

TEST_F(FileChunks, AnIncludingFileOfThePartIsNotEnteredAgain) {
    writeFile("big.asm", ";***DT big\n;x\nmov\n$include inc.asm\n$include big.asm\n;***DT tail\n");
    openChunked("big.asm");
    FileFacts facts;
    const int includer = openForReading("inc.asm", facts);
    ASSERT_NE(includer, kNoFile);
    const IncludeChainLink includerLink{facts.id, nullptr, 1};
    closeFile(includer);
    outerChain = &includerLink;
    Scanned scanned;
    const ScanEnd end = chunkScan({0, kToTheEnd}, {}, scanned);
    // Neither inc.asm, which includes this file, nor the file itself is scanned again.
    EXPECT_EQ(scanned.output, "\r\n;***DT big\r\nx\r\n\r\n;***DT tail\r\n");
    EXPECT_EQ(scanned.counters.includeStatements, 2u);
    EXPECT_EQ(scanned.counters.filesOpened, 0u);
    EXPECT_EQ(end.point, (ScanPoint{ScanState::kSemicolonImplicit, 6, 6}));
}

}  // namespace
}  // namespace kaldrex
