// SPDX-License-Identifier: MIT
// Tells a file of the run by its name or, where it exists, by its identity.
#include "driver/files_of_the_run.h"

#include <memory>

#include "common/nothrow_memory.h"

namespace kaldrex {
namespace {

// The file that path `index` of the list names: the one the run opened, or, for a path it
// could not open, whatever is there now. False when nothing is, or when there was no memory
// to look (`noMemory`).
bool fileOfListedPath(const FilesRead& files, std::size_t index, FileId& id, bool& noMemory) {
    if (idOfFileRead(files, index, id)) {
        return true;
    }
    const std::unique_ptr<char[]> path = copyOfText(fileReadAt(files, index));
    noMemory = !path;
    return path && fileIdOfPath(path.get(), id);
}

}  // namespace

bool isTheOutput(const FilesOfTheRun& run, std::size_t index) {
    if (fileReadAt(run.files, index) == run.target) {
        return true;
    }
    FileId id;
    bool noMemory = false;
    return run.hasOutputId && fileOfListedPath(run.files, index, id, noMemory) &&
           id == run.outputId;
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
        FileId readId;
        bool noMemory = false;
        const bool found = fileOfListedPath(run.files, index, readId, noMemory);
        if (noMemory || (found && readId == id)) {
            return true;  // without memory to look, the file is not put at risk
        }
    }
    return false;
}

}  // namespace kaldrex
