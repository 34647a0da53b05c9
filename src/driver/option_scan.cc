// SPDX-License-Identifier: MIT
// Option words: "-" or "/", then one letter in either case; only -o looks further.
#include "driver/option_scan.h"

#include <string_view>

#include "common/messages.h"

namespace kaldrex {
namespace {

constexpr std::size_t kOutputPathStart = 2;

bool isOptionWord(std::string_view word) {
    return !word.empty() && (word[0] == '-' || word[0] == '/');
}

// Folds only a to z, so bytes above 127 are compared as they are.
char foldedOption(std::string_view word) {
    const char c = word.size() > 1 ? word[1] : '\0';
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Applies one option word; false after writing the message for a word it rejects.
bool applyOption(std::string_view word, RunOptions& options) {
    switch (foldedOption(word)) {
        case 'A':
            options.append = true;
            return true;
        case 'N':
            options.noIncludes = true;
            return true;
        case 'P':
            options.keepPath = true;
            return true;
        case 'V':
            options.verbose = true;
            return true;
        case 'O':
            if (word.size() <= kOutputPathStart) {
                writeMessage({"Invalid output file specification.\n"});
                return false;
            }
            options.outputPath = word.substr(kOutputPathStart);
            return true;
        default:
            writeMessage({"Invalid option ", word, "\n"});
            return false;
    }
}

}  // namespace

bool scanOptions(std::span<char*> words, RunOptions& options, std::size_t& firstInput) {
    for (std::size_t index = 1; index < words.size(); ++index) {
        const std::string_view word(words[index]);
        if (!isOptionWord(word)) {
            firstInput = index;
            return true;
        }
        if (!applyOption(word, options)) {
            return false;
        }
    }
    writeMessage({"No input file specified.\n"});
    return false;
}

}  // namespace kaldrex
