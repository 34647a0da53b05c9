// SPDX-License-Identifier: MIT
// The scanner on small files: groups of both styles and end kinds, includes, line numbers.
#include "extract/scan_source_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "common/output_sink.h"
#include "common/run_context.h"
#include "common/source_reader.h"
#include "extract/scratch_directory_test.h"
#include "support/collected_output.h"
#include "support/reference_model.h"

namespace kaldrex {
namespace {

class ScanSourceFile : public ::testing::Test {
   protected:
    void SetUp() override { enterScratchDirectory("kaldrex_scan_", directory); }
    void TearDown() override { leaveScratchDirectory(directory); }
    // Scans `path` and gives the output with CR LF folded back to LF for readability.
    std::string scanned(const std::string& path, std::size_t blockSize = kDefaultBlockSize) {
        CollectedOutput collected;
        context = RunContext{};
        context.readBlockSize = blockSize;
        context.options = options;
        collectInto(context.output, collected);
        scanSourceFile(context, path);
        const std::string& output = collectedText(context.output, collected);
        std::string folded;
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) {
                folded += output[i];
            }
        }
        return folded;
    }

    // Output and counters of a scan of "a" at read block sizes that split everything.
    void expectScanLikeTheModel(const reference::Run& model) {
        for (const std::size_t blockSize :
             {std::size_t{1}, std::size_t{7}, std::size_t{4097}, kDefaultBlockSize}) {
            SCOPED_TRACE("block size " + std::to_string(blockSize));
            EXPECT_EQ(scanned("a", blockSize), model.output);
            EXPECT_EQ(context.counters.dtGroups, model.dtGroups);
            EXPECT_EQ(context.counters.includeStatements, model.includeStatements);
            EXPECT_EQ(context.counters.filesOpened, model.filesOpened);
        }
    }

    std::string directory;
    RunOptions options;
    RunContext context;
};

TEST_F(ScanSourceFile, BothStylesAndBothEndKinds) {
    writeFile("a.asm",
              "mov ax,1\n"
              ";***DT title one\n"
              "; first comment tp=@ x\n"
              ";second\n"
              "mov bx,2\n"
              "/***DT+ title two\n"
              "plain text\n"
              "/*end*/ trailing\n"
              "ignored\n"
              ";***DT+\n"
              " ;end after a blank is a body line\n"
              ";END\n"
              "body tp=@,y\n"
              ";end\n"
              "/***DT c style */\n"
              " * star body\n"
              "x*continues\n"
              " */\n"
              "gone\n");
    EXPECT_EQ(scanned("a.asm"),
              "\n;***DT title one\n"
              " first comment tp=@a.asm,3 x\n"
              "second\n"
              "\n;***DT+ title two\n"
              "plain text\n"
              "\n;***DT+\n"
              " ;end after a blank is a body line\n"
              ";END\n"
              "body tp=@a.asm,13,y\n"
              "\n;***DT c style */\n"
              " star body\n"
              "continues\n");
    EXPECT_EQ(context.counters.dtGroups, 4u);
    EXPECT_EQ(context.counters.filesOpened, 1u);
}

TEST_F(ScanSourceFile, LongLinesAreSeveralPiecesAndLinesWithTheSameOutputAtAnyBlockSize) {
    const std::string longBody(300, 'b');
    writeFile("long.asm", ";***DT+\n" + longBody + "\n" + std::string(255, 'c') + "\n" +
                              "tp=@ here\n" + std::string(255, 'x') + ";***DT\n" + ";tail");
    const std::string expected = "\n;***DT+\n" + longBody + "\n" + std::string(255, 'c') + "\n" +
                                 "tp=@long.asm,6 here\n" + std::string(255, 'x') + ";***DT\n" +
                                 ";tail";
    for (const std::size_t blockSize : {1u, 2u, 255u, 256u, 65536u}) {
        EXPECT_EQ(scanned("long.asm", blockSize), expected) << blockSize;
    }
}

TEST_F(ScanSourceFile, ImplicitEndsAndWhatEndsThem) {
    writeFile("c.c",
              ";***DT\n"
              ";***DT inner\n"
              "/***DT used up\n"
              "/***DT\n"
              " * a\n"
              ";***DT x\n"
              " *\n"
              "*\n"
              "/***DT\n"
              " * b\n"
              "\n"
              "/***DT\n"
              " * c\n"
              " */\n");
    EXPECT_EQ(scanned("c.c"),
              "\n;***DT\n***DT inner\n\n;***DT\n a\n**DT x\n\n\n;***DT\n b\n\n;***DT\n c\n");
    EXPECT_EQ(context.counters.dtGroups, 4u);
}

TEST_F(ScanSourceFile, IncludesAreFollowedDepthFirstWithTheirOwnNumbering) {
    writeFile("top.asm",
              ";***DT top\n;tp=@ a\nend\n$include inc\\sub.asm, other\n;***DT\n;tp=@ b\n");
    // A backslash is a separator on some systems and part of the name on others.
    std::filesystem::create_directory("inc");
    writeFile("inc\\sub.asm", "x\n;***DT sub\n;tp=@ s\n");
    EXPECT_EQ(scanned("top.asm"),
              "\n;***DT top\ntp=@top.asm,2 a\n\n;***DT sub\ntp=@sub.asm,3 "
              "s\n\n;***DT\ntp=@top.asm,6 b\n");
    EXPECT_EQ(context.counters.filesOpened, 2u);
    EXPECT_EQ(context.counters.includeStatements, 1u);

    options.keepPath = true;
    EXPECT_EQ(scanned("top.asm,"),
              "\n;***DT top\ntp=@top.asm,2 a\n\n;***DT sub\ntp=@inc\\sub.asm,3 "
              "s\n\n;***DT\ntp=@top.asm,6 b\n");

    options.noIncludes = true;
    scanned("top.asm");
    EXPECT_EQ(context.counters.includeStatements, 0u);
    EXPECT_EQ(context.counters.filesOpened, 1u);
}

TEST_F(ScanSourceFile, IncludeCyclesAreCutAndMissingFilesCounted) {
    writeFile("self.asm",
              ";***DT\n;one\ncode\n$include self.asm\n$include missing.asm\n$include \n");
    EXPECT_EQ(scanned("self.asm"), "\n;***DT\none\n");
    EXPECT_EQ(context.counters.filesOpened, 1u);
    EXPECT_EQ(context.counters.includeStatements, 3u);

    writeFile("ping.asm", "$include pong.asm\n;***DT ping\n");
    writeFile("pong.asm", "$include ping.asm\n;***DT pong\n");
    EXPECT_EQ(scanned("ping.asm"), "\n;***DT pong\n\n;***DT ping\n");
    EXPECT_EQ(context.counters.filesOpened, 2u);
    EXPECT_EQ(context.counters.includeStatements, 2u);
}

// Lines of every length around the piece limit and the mask words and blocks, markup and
// near-misses at their starts, CR LF and NUL now and then, in files of many blocks.
// cppcheck-suppress constParameter ; drawing a number changes the generator
std::string randomSource(std::mt19937& random, std::size_t size) {
    const char* const starts[] = {
        ";***DT", "/***DT", ";***DT+",    "/***DT+",          ";end", "/*end*/", ";",
        " * ",    " */",    "$include b", "$include nothere", ";*",   "/*",      "$i",
        "",       "x",      "\t;"};
    const char alphabet[] = {'a', 'b', ' ', ' ', 't', 'P', '=', '@', '@', ',', ';', '/', '*', '$'};
    std::string text;
    while (text.size() < size) {
        text += starts[random() % std::size(starts)];
        const std::size_t length = random() % 10 == 0 ? 200 + random() % 400 : random() % 60;
        for (std::size_t i = 0; i < length; ++i) {
            text += alphabet[random() % sizeof alphabet];
        }
        if (random() % 50 == 0) {
            text += '\0';
        }
        text += random() % 15 == 0 ? "\r\n" : "\n";
    }
    return text;
}

// The scan of big random files, with an include among them, against the plain model of the
// fuzz targets, at read block sizes that split blocks and pieces everywhere.
TEST_F(ScanSourceFile, RandomFilesOfManyBlocksGiveWhatThePlainModelGives) {
    std::mt19937 random(8086);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 12; ++round) {
        reference::Run model;
        model.files["a"] = randomSource(random, 30000 + random() % 60000);
        model.files["b"] = randomSource(random, 5000);
        model.noIncludes = round % 3 == 2;
        for (const auto& [name, content] : model.files) {
            writeFile(name, content);
        }
        reference::scanFile(model, "a");
        options.noIncludes = model.noIncludes;
        SCOPED_TRACE("round " + std::to_string(round));
        expectScanLikeTheModel(model);
    }
}

// Lines many blocks long, of one character but for markup and near-misses at some of the
// places where a piece of them begins, and CRs, NULs and a final Ctrl-Z here and there: the
// runs of text with no line feed that the scan passes without masking them, and the places
// where it has to mask again.
// cppcheck-suppress constParameter ; drawing a number changes the generator
std::string randomLongLines(std::mt19937& random) {
    const char* const marks[] = {";***DT", "/***DT+", "$include b", ";*",   "$i",  "\r\n",
                                 "\r",     "\0",      "tp=@ ",      ";end", " * ", "/*end*/"};
    std::string text;
    for (int line = 0; line < 6; ++line) {
        if (random() % 2 == 0) {
            text += random() % 2 == 0 ? ";***DT head\n;tp=@ body\n" : "/***DT+ head\n";
        }
        std::size_t length = random() % 4 == 0 ? random() % 600 : 16000 + random() % 50000;
        // A CR kept by mistake before the line feed would make the line a piece longer.
        const bool crLf = random() % 3 == 0;
        if (crLf && random() % 2 == 0) {
            length += (2 * kPieceLimit - 1 - length % kPieceLimit) % kPieceLimit;
        }
        const std::size_t from = text.size();
        text.append(length, 'x');
        for (int mark = 0; mark < 4 && length > 0; ++mark) {
            const std::size_t piece = random() % (length / kPieceLimit + 1) * kPieceLimit;
            const std::size_t at = from + std::min(piece + random() % 3, length - 1);
            const std::string_view chosen = marks[random() % std::size(marks)];
            text.replace(at, std::min(chosen.size(), text.size() - at), chosen);
        }
        text += crLf ? "\r\n" : "\n";
    }
    // The last line with its line feed or without, then a Ctrl-Z in a group or none.
    switch (random() % 4) {
        case 0:
            text.pop_back();
            break;
        case 1:
            text += "\x1A";
            break;
        case 2:
            text += ";***DT\n;last\x1A";
            break;
        default:
            break;
    }
    return text;
}

TEST_F(ScanSourceFile, LongLinesOfManyBlocksGiveWhatThePlainModelGives) {
    std::mt19937 random(4711);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 16; ++round) {
        reference::Run model;
        model.files["a"] = randomLongLines(random);
        if (round % 2 == 0) {
            // Without a CR the text is never cleaned ahead: the raw bytes are taken as they are.
            std::erase(model.files["a"], '\r');
        }
        model.files["b"] = ";***DT from b\n;tp=@ b\n";
        for (const auto& [name, content] : model.files) {
            writeFile(name, content);
        }
        reference::scanFile(model, "a");
        SCOPED_TRACE("round " + std::to_string(round));
        expectScanLikeTheModel(model);
    }
}

// The first read of a file bigger than a read block ends at kDefaultBlockSize. A long line
// whose CR is the last byte of that read, with its line feed in the next one, ends with that
// CR LF folded: taken as it is, the CR would make the line a piece longer where its length is
// one short of a whole number of pieces (first lines of 15 and 270 make it so, 16 does not),
// and the stamp below would name the wrong line.
TEST_F(ScanSourceFile, ALongLineWithItsCrAtTheEndOfARead) {
    for (const std::size_t firstLine : {std::size_t{15}, std::size_t{16}, std::size_t{270}}) {
        std::string text(firstLine, 'a');
        text += '\n';
        text.append(kDefaultBlockSize - 1 - text.size(), 'x');
        text += "\r\n;***DT head\n;tp=@ body\n";
        reference::Run model;
        model.files["a"] = text;
        writeFile("a", text);
        reference::scanFile(model, "a");
        SCOPED_TRACE("first line " + std::to_string(firstLine));
        EXPECT_EQ(scanned("a"), model.output);
    }
}

TEST_F(ScanSourceFile, NulEndsThePieceText) {
    writeFile("zero.asm", std::string(";***DT\0hidden\n;body\0x\n;more\n", 28));
    EXPECT_EQ(scanned("zero.asm"), "\n;***DTbodymore\n");
}

}  // namespace
}  // namespace kaldrex
