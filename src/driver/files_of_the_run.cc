// SPDX-License-Identifier: MIT
// Tells a file of the run by its name or, where it exists, by its identity.
#include "driver/files_of_the_run.h"

#include <memory>

#include "common/nothrow_memory.h"

namespace kaldrex {

bool isTheOutput(const FilesOfTheRun& run, std::size_t index) {
    const std::string_view name = fileReadAt(run.files, index);
    if (name == run.target) {
        return true;
    }
    if (!run.hasOutputId) {
        return false;
    }
    // Told by the file it was opened as; one not opened, as the output's own name is while
    // the output is open, is looked at now.
    FileId id;
    if (idOfFileRead(run.files, index, id)) {
        return id == run.outputId;
    }
    const std::unique_ptr<char[]> path = copyOfText(name);
    return path && fileIdOfPath(path.get(), id) && id == run.outputId;
}

bool replacesAFileOfTheRun(const std::string& path, const FilesOfTheRun& run) {
    if (path == run.target) {
        return true;
    }
    for (std::size_t index = 0; index < run.files.count; ++index) {
        if (fileReadAt(run.files, index) == path) {
            return true;
        }
    }
    FileId id;
    if (!fileIdOfPath(path.c_str(), id)) {
        return false;
    }
    if (run.hasOutputId && id == run.outputId) {
        return true;
    }
    for (std::size_t index = 0; index < run.files.count; ++index) {
        // A file the run opened is told by the id it had then; one it could not open is
        // looked at now, as it may be there all the same.
        FileId readId;
        if (idOfFileRead(run.files, index, readId)) {
            if (readId == id) {
                return true;
            }
            continue;
        }
        const std::unique_ptr<char[]> read = copyOfText(fileReadAt(run.files, index));
        if (!read || (fileIdOfPath(read.get(), readId) && readId == id)) {
            return true;  // without memory to look, the file is not put at risk
        }
    }
    return false;
}

}  // namespace kaldrex
