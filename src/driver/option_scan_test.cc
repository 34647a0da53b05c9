// SPDX-License-Identifier: MIT
// Option words: which letter selects, what -o takes, where the input paths begin.
#include "driver/option_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kaldrex {
namespace {

// Each test hands scan() the words that would follow the program name and checks what scanOptions
// made of them: its return value, the options it set and the index of the first input. The result
// carries the words along with the options, since outputPath is only a view into them and the
// tests compare it after scan() has returned.
struct ScanResult {
    bool ok = false;
    RunOptions options;
    std::size_t firstInput = 0;
    // The words themselves, which outputPath views; on the heap, so they stay put.
    std::unique_ptr<std::vector<std::string>> words;
};

ScanResult scan(std::vector<std::string> words) {
    // scanOptions skips word 0, so the first word a test gives has index 1.
    words.insert(words.begin(), "kaldrex");
    ScanResult result;
    result.words = std::make_unique<std::vector<std::string>>(std::move(words));
    std::vector<char*> pointers;
    pointers.reserve(result.words->size());
    for (std::string& word : *result.words) {
        pointers.push_back(word.data());
    }
    result.ok = scanOptions(std::span<char*>(pointers), result.options, result.firstInput);
    return result;
}

TEST(OptionScan, OnlyTheSecondCharacterSelects) {
    for (const char* word : {"-v", "-V", "/v", "/V", "-verbose", "-vx"}) {
        const ScanResult result = scan({word, "in.asm"});
        EXPECT_TRUE(result.ok && result.options.verbose) << word;
        EXPECT_EQ(result.firstInput, 2u);
    }
    // "-ab" sets append from its "a"; the "b" is ignored.
    const ScanResult flags = scan({"-ab", "/N", "-p", "-a", "x"});
    EXPECT_TRUE(flags.ok);
    EXPECT_TRUE(flags.options.append && flags.options.noIncludes && flags.options.keepPath);
    EXPECT_FALSE(flags.options.verbose);
}

TEST(OptionScan, OutputPathIsEverythingAfterThePrefix) {
    // The path starts at index 2, straight after the letter, so the "o" of "output" is taken as
    // the option.
    EXPECT_EQ(scan({"-output.txt", "a"}).options.outputPath, "utput.txt");
    EXPECT_EQ(scan({"-o=out.txt", "a"}).options.outputPath, "=out.txt");
    EXPECT_EQ(scan({"/O out", "a"}).options.outputPath, " out");
    EXPECT_EQ(scan({"-ofirst", "-osecond", "a"}).options.outputPath, "second");
}

TEST(OptionScan, RejectsBadWordsAndMissingInputs) {
    // A path in the next word does not serve a bare "-o", and options with no input after them
    // fail too.
    const std::vector<std::vector<std::string>> bad = {
        {"-"},
        {"/"},
        {"--", "a"},
        {"-x", "a"},
        {"-oout", "-x", "a"},
        {"-o", "a"},
        {"-O", "a"},
        {"/o", "a"},
        {"/O"},
        {"-o", "out.txt"},
        {"-v"},
        {"-v", "-oout.txt"},
        {"-\xe1", "a"},
    };
    for (const auto& words : bad) {
        EXPECT_FALSE(scan(words).ok) << words[0];
    }
}

TEST(OptionScan, FirstNonOptionWordStartsTheInputs) {
    const ScanResult result = scan({"-n", "in.src", "-v", "/p"});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.firstInput, 2u);
    EXPECT_FALSE(result.options.verbose);
    // An empty word is no option word, so it ends the options and counts as the first input, at
    // index 2.
    const ScanResult empty = scan({"-a", "", "-v"});
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.firstInput, 2u);
}

}  // namespace
}  // namespace kaldrex
