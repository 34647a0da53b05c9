// SPDX-License-Identifier: MIT
// Line generation for the benchmark corpus.
#include "corpus_lines.h"

namespace kaldrex::bench {
namespace {

// Draws pseudo-random source lines from small fixed tables, in the semicolon style of assembly or
// the slash-star style of C. fileLines rolls once per step for a group, a comment, an overlong
// line, an empty line or code, and joinedLines turns the result into one text. A single Random
// goes by reference through the helpers and each draw advances it, so adding, dropping or
// reordering a draw changes what a seed yields from there on.
const char* const kMnemonics[] = {"mov", "add", "sub", "cmp", "jne",  "jmp", "call", "push",
                                  "pop", "lea", "xor", "and", "test", "shl", "inc",  "ret"};
const char* const kRegisters[] = {"eax", "ebx",     "ecx",         "edx",  "esi",   "edi",  "ebp",
                                  "esp", "[ebx+4]", "[esi+edi*2]", "0x1F", "count", "table"};
// The word "output" holds the letters tp with no `=` behind them, so that pair also turns up where
// nothing is assigned.
const char* const kWords[] = {"the",     "buffer", "count",  "value",    "returns", "input",
                              "when",    "table",  "entry",  "is",       "set",     "by",
                              "caller",  "of",     "this",   "register", "holds",   "next",
                              "pointer", "to",     "output", "flag"};
const char* const kCStatements[] = {"if (count > limit) {",
                                    "return value;",
                                    "}",
                                    "for (i = 0; i < size; ++i) {",
                                    "total += table[i] * scale;",
                                    "buffer[used++] = next;",
                                    "else {",
                                    "break;",
                                    "status = readEntry(handle, &entry, sizeof entry);",
                                    "while (node != NULL) {",
                                    "node = node->next;",
                                    "int result = 0;",
                                    "const char *name = entry->name;"};
// Body lines with a tp assignment, stamped or not: the common forms and a few near misses.
const char* const kTpValues[] = {"tp=@ ", "TP = @,", "tp=@@ ", "tp = @ ", "tp=@x ", "tP=@,"};

// Puts spaces between the words but none before the first, so a gap there has to come from the
// caller's text; a count of 0 leaves the line as it was.
void appendWords(Random& random, std::string& line, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        line += i ? " " : "";
        line += random.pick(kWords);
    }
}

}  // namespace

std::string codeLine(Random& random, Style style) {
    std::string line;
    if (style == Style::kSemicolon) {
        if (random.chance(10)) {
            line = "label_" + std::to_string(random.below(10000)) + ":";
        } else {
            line = std::string("\t") + random.pick(kMnemonics) + "\t" + random.pick(kRegisters) +
                   ", " + random.pick(kRegisters);
            if (random.chance(40)) {
                line += "\t; ";
                appendWords(random, line, 2 + random.below(6));
            }
        }
    } else {
        // below(4) gives 0 to 3, so the indent is 4, 8, 12 or 16 spaces.
        line.assign(4 * (1 + random.below(4)), ' ');
        line += random.pick(kCStatements);
        if (random.chance(20)) {
            line += " /* ";
            appendWords(random, line, 2 + random.below(5));
            line += " */";
        }
    }
    return line;
}

namespace {

// An ordinary comment line outside any group: it starts like markup but is none.
std::string commentLine(Random& random, Style style) {
    std::string line = style == Style::kSemicolon ? "; " : "// ";
    appendWords(random, line, 3 + random.below(8));
    return line;
}

// Pads with whole words up to a drawn length of 256 to 755, so the result may overshoot that
// length by a few characters but is never shorter than 256.
std::string longLine(Random& random, std::string line) {
    const std::size_t length = 256 + random.below(500);
    while (line.size() < length) {
        line += " ";
        line += random.pick(kWords);
    }
    return line;
}

// The leading space keeps a body line from ever being empty. The corpus writer counts on that: it
// takes an empty line as proof that no group is open.
std::string bodyText(Random& random) {
    std::string text = " ";
    appendWords(random, text, 3 + random.below(9));
    if (random.chance(25)) {
        text += " ";
        text += random.pick(kTpValues);
        appendWords(random, text, 1 + random.below(3));
    }
    return random.chance(1) ? longLine(random, text) : text;
}

// One DT group of either end kind, in the style of the file.
void appendGroup(Random& random, Style style, std::vector<std::string>& lines) {
    const bool explicitEnd = random.chance(50);
    const bool semicolon = style == Style::kSemicolon;
    std::string header = semicolon ? ";***DT" : "/***DT";
    header += explicitEnd ? "+ " : " ";
    appendWords(random, header, 2 + random.below(4));
    lines.push_back(header);
    const std::size_t bodyLines = 2 + random.below(10);
    for (std::size_t i = 0; i < bodyLines; ++i) {
        const std::string text = bodyText(random);
        if (explicitEnd) {
            lines.push_back(semicolon ? ";" + text : text);
        } else {
            lines.push_back(semicolon ? ";" + text : " *" + text);
        }
    }
    if (explicitEnd) {
        lines.push_back(semicolon ? ";end" : "/*end*/");
    } else if (!semicolon) {
        // A semicolon group of implicit end gets no closing line at all; the next line pushed
        // follows its body directly.
        lines.push_back(" */");
    }
}

}  // namespace

std::vector<std::string> fileLines(Random& random, Style style, std::size_t bytes) {
    std::vector<std::string> lines;
    std::size_t size = 0;
    while (size < bytes) {
        const std::size_t before = lines.size();
        // Of 1000 rolls 25 give a group, 80 a comment, 5 a long line, 40 an empty line and 850
        // code. These are shares of steps, not of lines: one group adds 3 to 13 lines.
        const std::size_t roll = random.below(1000);
        if (roll < 25) {
            appendGroup(random, style, lines);
        } else if (roll < 105) {
            lines.push_back(commentLine(random, style));
        } else if (roll < 110) {
            lines.push_back(longLine(random, codeLine(random, style)));
        } else if (roll < 150) {
            lines.emplace_back();
        } else {
            lines.push_back(codeLine(random, style));
        }
        for (std::size_t i = before; i < lines.size(); ++i) {
            // The 1 stands for the line feed that joinedLines adds, so the joined text has at
            // least `bytes` bytes; the last line or group is kept whole and may run past it.
            size += lines[i].size() + 1;
        }
    }
    return lines;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace kaldrex::bench
