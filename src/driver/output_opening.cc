// SPDX-License-Identifier: MIT
// Output opening: replace or append a named file, or use standard output.
#include "driver/output_opening.h"

#include <memory>
#include <string_view>

#include "common/messages.h"
#include "common/nothrow_memory.h"
#include "extract/markup.h"
#include "platform/platform.h"

namespace kaldrex {

namespace {

// The output path ends where its command-line word ends, so its text is NUL-terminated.
const char* outputPathText(const RunOptions& options) {
    return options.outputPath.data();
}

// The one place that says which output the scanner must never read back as an input: the
// output file, and whatever standard output goes to, since reading that back would never
// end on a pipe and would feed a file with itself. Only a terminal or /dev/null that
// standard output goes to is exempt: the caller may give it as an input, and it reads as
// usual.
void attachOutput(RunContext& context, int fd, bool isStandardOutput) {
    attachSink(context.output, fd);
    context.hasOutputId =
        fileIdOfDescriptor(fd, context.outputId) && !(isStandardOutput && isCharacterDevice(fd));
}

}  // namespace

bool outputIsAnInput(const RunOptions& options, std::span<char*> inputPaths) {
    // Replacing a regular file empties it, and the open of a FIFO waits for a reader that
    // only this run would be, appending or not. A directory can be neither replaced nor read,
    // so opening it reports the trouble instead; a device loses nothing, and the input that
    // names it is refused while the output holds it.
    if (options.outputPath.empty()) {
        return false;
    }
    const PathKind kind = kindOfPath(outputPathText(options));
    const bool atRisk = kind == PathKind::kFifo || (kind == PathKind::kRegular && !options.append);
    FileId outputId;
    if (!atRisk || !fileIdOfPath(outputPathText(options), outputId)) {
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
        attachOutput(context, kStandardOutput, true);
        return true;
    }
    const char* path = outputPathText(options);
    const int fd = options.append ? openForAppending(path) : openForReplacing(path);
    if (fd == kNoFile) {
        writeMessage({"Unable to open output file ", options.outputPath, "\n"});
        return false;
    }
    attachOutput(context, fd, false);
    if (options.verbose) {
        const std::string_view mode = options.append ? "Appending to" : "Replacing";
        writeMessage({mode, " output file ", options.outputPath, " \n"});
    }
    return true;
}

}  // namespace kaldrex
