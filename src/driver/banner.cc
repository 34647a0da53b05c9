// SPDX-License-Identifier: MIT
// Banner and usage text, written to standard error.
#include "driver/banner.h"

#include "common/messages.h"
#include "driver/version.h"

namespace kaldrex {

// Writes the tool's fixed texts through writeMessage, with the line feeds inside the pieces and
// the version constant set into the first line.
void printBanner() {
    writeMessage({"KALDREX ", kBannerVersion, " - DT group extractor\n"});
    writeMessage({"Gathers DT comment groups from source files into one text.\n"});
}

void printUsage() {
    writeMessage({"KALDREX <options> [input_file1 [input_file2 [...]]\n\n"});
    writeMessage({"where <options> are:\n"});
    // The dashes line up on the longest option, -o<output_file>, so a longer one means padding
    // every line again.
    writeMessage({"  -a              - append output file.\n"});
    writeMessage({"  -v              - verbose mode.\n"});
    writeMessage({"  -n              - ignore include files.\n"});
    writeMessage({"  -o<output_file> - output file specification.\n"});
    writeMessage({"  -p              - retain file path info.\n"});
}

}  // namespace kaldrex
