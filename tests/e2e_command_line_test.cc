// SPDX-License-Identifier: MIT
// The command line end to end: usage, every rejected command line, the option forms, and
// where the output goes.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace kaldrex::e2e {
namespace {

const std::string kSource = ";***DT a\n;tp=@ x\n";
const std::string kSourceOutput = "\n;***DT a\ntp=@a.asm,2 x\n";
const std::string kOldOutput = "old output\r\n";

class CommandLine : public KaldrexTest {
   protected:
    void SetUp() override {
        writeFiles({{"a.asm", kSource}, {"out.txt", kOldOutput}});
        dir.makeDir("sub");
    }
};

TEST_F(CommandLine, NoWordsShowsTheUsageAndTouchesNothing) {
    const Outcome run = this->run({});
    EXPECT_EQ(run.exitStatus, 4);
    EXPECT_EQ(run.messages, crlf("KALDREX <options> [input_file1 [input_file2 [...]]\n\n"
                                 "where <options> are:\n"
                                 "  -a              - append output file.\n"
                                 "  -v              - verbose mode.\n"
                                 "  -n              - ignore include files.\n"
                                 "  -o<output_file> - output file specification.\n"
                                 "  -p              - retain file path info.\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.changes, FileTree{});
}

struct RejectedCase {
    std::vector<std::string> args;
    std::string message;
};

// Every one ends with 8 before any input is read (-v would show it) and before the output
// is created, emptied or written.
const RejectedCase kRejected[] = {
    {{"-"}, "Invalid option -\n"},
    {{"/", "a.asm"}, "Invalid option /\n"},
    {{"-v", "--", "a.asm"}, "Invalid option --\n"},
    {{"-x", "-y", "a.asm"}, "Invalid option -x\n"},
    {{"-v", "-oout.txt", "-x", "a.asm"}, "Invalid option -x\n"},
    {{"-v", "-onew.txt", "/q", "a.asm"}, "Invalid option /q\n"},
    {{"-1", "a.asm"}, "Invalid option -1\n"},
    {{"-%s%n", "a.asm"}, "Invalid option -%s%n\n"},
    {{"-\xc1\xe9", "a.asm"}, "Invalid option -\xc1\xe9\n"},
    {{"-v", "-o", "a.asm"}, "Invalid output file specification.\n"},
    {{"-v", "-O", "a.asm"}, "Invalid output file specification.\n"},
    {{"-v", "/o", "a.asm"}, "Invalid output file specification.\n"},
    {{"-v", "/O", "a.asm"}, "Invalid output file specification.\n"},
    {{"-v", "-o", "out.txt", "a.asm"}, "Invalid output file specification.\n"},
    {{"-v", "-oout.txt", "-o", "a.asm"}, "Invalid output file specification.\n"},
    {{"-v", "-oout.txt"}, "No input file specified.\n"},
    {{"-v", "-a", "-onew.txt", "-n", "-p"}, "No input file specified.\n"},
    {{"-v", "-osub", "a.asm"}, "Unable to open output file sub\n"},
    {{"-v", "-a", "-osub", "a.asm"}, "Unable to open output file sub\n"},
    {{"-v", "-osub", "sub"}, "Unable to open output file sub\n"},
    {{"-v", "-omissing/out.txt", "a.asm"}, "Unable to open output file missing/out.txt\n"},
    {{"-v", "-a", "-omissing/out.txt", "a.asm"}, "Unable to open output file missing/out.txt\n"},
    {{"-v", "-oa.asm", "a.asm"}, "Output file a.asm is also an input file.\n"},
    {{"-v", "-oa.asm", "sub", "nothere", "a.asm,"}, "Output file a.asm is also an input file.\n"},
    {{"-v", "-o./sub/../a.asm", "a.asm"}, "Output file ./sub/../a.asm is also an input file.\n"},
};

bool isAscii(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        for (const char c : word) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(CommandLine, RejectedCommandLinesEndWith8AndTouchNothing) {
    for (const RejectedCase& rejected : kRejected) {
        SCOPED_TRACE(::testing::PrintToString(rejected.args));
        if (kWindowsBuild && !isAscii(rejected.args)) {
            // A Windows command line is wide text: bytes that are no UTF-8 cannot be given.
            continue;
        }
        const Outcome run = this->run(rejected.args);
        EXPECT_EQ(run.exitStatus, 8);
        EXPECT_EQ(run.messages, crlf(rejected.message));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.changes, FileTree{});
    }
}

struct AcceptedCase {
    std::vector<std::string> args;
    std::string messages;
    std::string out;
    FileTree changes;  // files created or changed, contents as stored
};

const AcceptedCase kAccepted[] = {
    {{"-V", "a.asm"}, "Opening a.asm\n" + summary(1, 0, 1), kSourceOutput, {}},
    {{"/v", "a.asm"}, "Opening a.asm\n" + summary(1, 0, 1), kSourceOutput, {}},
    {{"/V", "a.asm"}, "Opening a.asm\n" + summary(1, 0, 1), kSourceOutput, {}},
    {{"-verbose", "-vx", "a.asm"}, "Opening a.asm\n" + summary(1, 0, 1), kSourceOutput, {}},
    // -a without -o: standard output, and no word about the output even with -v.
    {{"-ab", "a.asm"}, "", kSourceOutput, {}},
    {{"-a", "-v", "a.asm"}, "Opening a.asm\n" + summary(1, 0, 1), kSourceOutput, {}},
    {{"-output.txt", "a.asm"}, "", "", {{"utput.txt", crlf(kSourceOutput)}}},
    {{"-v", "-o=x", "a.asm"},
     "Replacing output file =x \nOpening a.asm\n" + summary(1, 0, 1),
     "",
     {{"=x", crlf(kSourceOutput)}}},
    {{"-o out.txt", "a.asm"}, "", "", {{" out.txt", crlf(kSourceOutput)}}},
    {{"-v", "-o%s%n", "a.asm"},
     "Replacing output file %s%n \nOpening a.asm\n" + summary(1, 0, 1),
     "",
     {{"%s%n", crlf(kSourceOutput)}}},
    {{"/Oout.txt", "a.asm"}, "", "", {{"out.txt", crlf(kSourceOutput)}}},
    {{"-v", "-ofirst.txt", "-osecond.txt", "a.asm"},
     "Replacing output file second.txt \nOpening a.asm\n" + summary(1, 0, 1),
     "",
     {{"second.txt", crlf(kSourceOutput)}}},
    // Only the later -o word is the output, so an earlier one naming an input is harmless.
    {{"-oa.asm", "-oout.txt", "a.asm"}, "", "", {{"out.txt", crlf(kSourceOutput)}}},
    {{"-v", "-a", "-oout.txt", "a.asm"},
     "Appending to output file out.txt \nOpening a.asm\n" + summary(1, 0, 1),
     "",
     {{"out.txt", kOldOutput + crlf(kSourceOutput)}}},
    {{"-v", "-oout.txt", "a.asm"},
     "Replacing output file out.txt \nOpening a.asm\n" + summary(1, 0, 1),
     "",
     {{"out.txt", crlf(kSourceOutput)}}},
    // The first word that is no option word ends the options: a later -v is a path.
    {{"a.asm", "-v"}, "Unable to open file -v\n", kSourceOutput, {}},
    {{"a.asm", "-oout.txt", "/x"},
     "Unable to open file -oout.txt\nUnable to open file /x\n",
     kSourceOutput,
     {}},
    // An empty word is the first input path, and the options before it stay in force.
    {{"-v", "", "a.asm"},
     "Opening \nUnable to open file \nOpening a.asm\n" + summary(1, 0, 1),
     kSourceOutput,
     {}},
    {{"", "-v", "a.asm"}, "Unable to open file \nUnable to open file -v\n", kSourceOutput, {}},
    {{"-v", ","}, "Opening \nUnable to open file \n" + summary(0, 0, 0), "", {}},
    // Inputs in command-line order; one that cannot be opened does not change the status.
    {{"-v", "nothere", "a.asm", "sub", "a.asm"},
     "Opening nothere\nUnable to open file nothere\nOpening a.asm\nOpening sub\n"
     "Unable to open file sub\nOpening a.asm\n" +
         summary(2, 0, 2),
     kSourceOutput + kSourceOutput,
     {}},
    // An output path that does not exist yet cannot be one of the inputs.
    {{"-v", "-onew.asm", "new.asm"},
     "Replacing output file new.asm \nOpening new.asm\nUnable to open file new.asm\n" +
         summary(0, 0, 0),
     "",
     {{"new.asm", ""}}},
};

TEST_F(CommandLine, AcceptedCommandLinesRunToTheEndWith0) {
    for (const AcceptedCase& accepted : kAccepted) {
        SCOPED_TRACE(::testing::PrintToString(accepted.args));
        dir.write("out.txt", kOldOutput);
        const Outcome run = this->run(accepted.args);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.messages, crlf(accepted.messages));
        EXPECT_EQ(run.out, crlf(accepted.out));
        EXPECT_EQ(run.changes, accepted.changes);
        for (const auto& [name, contents] : accepted.changes) {
            std::filesystem::remove(dir.pathOf(name));
        }
    }
}

}  // namespace
}  // namespace kaldrex::e2e
