// SPDX-License-Identifier: MIT
// Inputs a real user meets that small fixtures do not reach: include chains deeper than the
// descriptor limit and megabytes of binary data.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

class LargeInputs : public KaldrexTest {};

std::string chainFile(unsigned level) {
    std::string name = "f";  // appended: see writeIncludeChain
    name += std::to_string(level);
    return name;
}

// Every file of a chain stays open while the next is scanned, so a chain longer than the
// descriptor limit runs out. Where it does, the file that cannot be opened is reported and
// the run goes on: each level below it also includes a leaf, which fails once at the
// deepest open level and opens again once a descriptor is free.
TEST_F(LargeInputs, AnIncludeChainDeeperThanTheDescriptorLimit) {
    if (kWindowsBuild) {
        GTEST_SKIP() << "Windows has no limit on open files to lower";
    }
    constexpr unsigned kDepth = 3000;
    for (unsigned level = 0; level < kDepth; ++level) {
        const std::string next = level + 1 < kDepth ? "$include " + chainFile(level + 1) : "";
        dir.write(chainFile(level),
                  next + "\n$include leaf\n;***DT " + std::to_string(level) + "\n");
    }
    dir.write("leaf", ";***DT leaf\n");
    RunSetup fewDescriptors;
    fewDescriptors.openFileLimit = 64;
    const Outcome run = this->run({"-v", "-oout.txt", "f0"}, fewDescriptors);
    EXPECT_EQ(run.exitStatus, 0);

    // The level that fails depends on how many descriptors the process holds besides.
    unsigned failed = 0;
    ASSERT_NO_FATAL_FAILURE(findUnopenedLevel(run.messages, 64, failed));

    std::string messages = "Replacing output file out.txt \n";
    for (unsigned level = 0; level <= failed; ++level) {
        messages += "Opening " + chainFile(level) + "\n";
    }
    messages +=
        "Unable to open file " + chainFile(failed) + "\nOpening leaf\nUnable to open file leaf\n";
    std::string out = "\n;***DT " + std::to_string(failed - 1) + "\n";
    for (unsigned level = failed - 1; level-- > 0;) {
        messages += "Opening leaf\n";
        out += "\n;***DT leaf\n\n;***DT " + std::to_string(level) + "\n";
    }
    messages += summary(2 * failed - 1, 2 * failed, 2 * failed - 1);
    EXPECT_EQ(run.messages, crlf(messages));
    EXPECT_EQ(run.changes, (FileTree{{"out.txt", crlf(out)}}));
}

// Random bytes, with markup lines mixed in so that groups, stamps, ends and includes (one of
// them of the file itself) occur all through the file and across read blocks.
std::string binaryFile(std::uint32_t seed, std::size_t size, bool withMarkup) {
    const std::vector<std::string> markup = {
        ";***DT",
        ";***DT+ x",
        "/***DT",
        "/***DT+",
        ";end",
        "/*end*/",
        " * tp=@ x",
        ";tp=@,",
        "\r",
        "\x1a",
        std::string(1, '\0'),
        "$include bin",
        "$include nothere",
        ";",
        "tp = @@ ",
    };
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size + 64);
    while (bytes.size() < size) {
        if (withMarkup && random() % 8 == 0) {
            bytes += markup[random() % markup.size()];
            bytes += random() % 2 ? "\n" : "\r\n";
        } else {
            bytes += static_cast<char>(random() % 256);
        }
    }
    return bytes;
}

// The same bytes with a CR before every line feed that has none.
std::string withCrLf(const std::string& bytes) {
    std::string stored;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\n' && (at == 0 || bytes[at - 1] != '\r')) {
            stored += '\r';
        }
        stored += bytes[at];
    }
    return stored;
}

// Megabytes of binary input run to the end, and give exactly the output of the same bytes
// with their line feeds stored as CR LF.
TEST_F(LargeInputs, BinaryFilesOfAFewMegabytes) {
    constexpr std::size_t kSize = 3 << 20;
    const std::string noise = binaryFile(1, kSize, false);
    const std::string marked = binaryFile(2, kSize, true);
    const std::vector<std::string> args{"-v", "-oout.txt", "noise", "bin"};

    dir.write("noise", noise);
    dir.write("bin", marked);
    const Outcome plain = run(args);
    const std::string out = dir.snapshot().at("out.txt");
    dir.write("noise", withCrLf(noise));
    dir.write("bin", withCrLf(marked));
    const Outcome stored = run(args);
    const std::string storedOut = dir.snapshot().at("out.txt");

    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(stored.exitStatus, 0);
    EXPECT_NE(plain.messages.find("Skipping recursive $include of bin\r\n"), std::string::npos);
    const std::size_t groupsAt = plain.messages.rfind("\r\n", plain.messages.find(" DT groups"));
    EXPECT_GT(std::stoul(plain.messages.substr(groupsAt + 2)), 1000u) << plain.messages;
    EXPECT_EQ(stored.messages, plain.messages);
    EXPECT_GT(out.size(), kSize / 8);
    EXPECT_TRUE(storedOut == out) << "the outputs differ";
}

}  // namespace
}  // namespace kaldrex::e2e
