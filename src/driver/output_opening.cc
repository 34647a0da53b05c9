// SPDX-License-Identifier: MIT
// Output opening: replace or append a named file, or use standard output.
#include "driver/output_opening.h"

#include <memory>
#include <string_view>

#include "common/messages.h"
#include "common/nothrow_memory.h"
#include "extract/markup.h"

namespace kaldrex {

namespace {

// The output path ends where its command-line word ends, so its text is NUL-terminated.
const char* outputPathText(const RunOptions& options) {
    return options.outputPath.data();
}

}  // namespace

bool outputIsAnInput(const RunOptions& options, std::span<char*> inputPaths) {
    // A directory can be neither replaced nor read, so opening it reports the trouble instead.
    FileId outputId;
    if (options.append || options.outputPath.empty() ||
        !fileIdOfPath(outputPathText(options), outputId) || isDirectory(outputPathText(options))) {
        return false;
    }
    for (char* word : inputPaths) {
        // An input whose name there is no memory to copy is left to the open after this
        // check, which refuses the output file too.
        const std::unique_ptr<char[]> path = copyOfText(withoutTrailingComma(word));
        FileId inputId;
        if (path && fileIdOfPath(path.get(), inputId) && inputId == outputId) {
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
    const char* path = outputPathText(options);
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
