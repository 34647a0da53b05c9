// SPDX-License-Identifier: MIT
// Output opening: replace or append a named file, or use standard output.
#include "driver/output_opening.h"

#include <string_view>

#include "common/messages.h"
#include "extract/markup.h"

namespace kaldrex {

bool outputIsAnInput(const RunOptions& options, std::span<char*> inputPaths) {
    // A directory can be neither replaced nor read, so opening it reports the trouble instead.
    FileId outputId;
    if (options.append || options.outputPath.empty() ||
        !fileIdOfPath(options.outputPath.c_str(), outputId) ||
        isDirectory(options.outputPath.c_str())) {
        return false;
    }
    for (char* word : inputPaths) {
        const std::string path(withoutTrailingComma(word));
        FileId inputId;
        if (fileIdOfPath(path.c_str(), inputId) && inputId == outputId) {
            return true;
        }
    }
    return false;
}

bool openOutput(RunContext& context) {
    const RunOptions& options = context.options;
    if (options.outputPath.empty()) {
        // Standard output gets the output file's protection too: reading it back as an input
        // would never end on a pipe and would feed a file with itself. A terminal or
        // /dev/null that the caller also gives as input reads as usual.
        attachSink(context.output, kStandardOutput);
        context.output.hasFileId = context.output.hasFileId && !isCharacterDevice(kStandardOutput);
        return true;
    }
    const char* path = options.outputPath.c_str();
    const int fd = options.append ? openForAppending(path) : openForReplacing(path);
    if (fd == kNoFile) {
        writeMessage({"Unable to open output file ", options.outputPath, "\n"});
        return false;
    }
    attachSink(context.output, fd);
    if (options.verbose) {
        const std::string_view mode = options.append ? "Appending to" : "Replacing";
        writeMessage({mode, " output file ", options.outputPath, " \n"});
    }
    return true;
}

}  // namespace kaldrex
