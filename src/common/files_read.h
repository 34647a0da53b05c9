// SPDX-License-Identifier: MIT
// The files a run has read or tried to read, for its dependency file.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace kaldrex {

struct FileOpened {
    bool opened = false;
    FileId id;
};

// Every file the run opened or tried to open for reading, inputs and included files alike:
// each path once, as it was named, in the order first tried. Kept only when `wanted`. The
// memory grows with the number of paths and is asked for without throwing; when there is
// none, the list is `incomplete` and takes no more paths.
struct FilesRead {
    bool wanted = false;
    bool incomplete = false;
    std::size_t count = 0;
    // The paths back to back; path i ends at ends[i] and begins where path i - 1 ends.
    std::unique_ptr<char[]> bytes;
    std::size_t bytesUsed = 0;
    std::size_t bytesCapacity = 0;
    std::unique_ptr<std::size_t[]> ends;
    std::size_t endsCapacity = 0;
    // Open addressing over the paths, to keep repeats out: slot values are path index + 1,
    // 0 is free. Their number is a power of two, always more than twice `count`.
    std::unique_ptr<std::size_t[]> slots;
    std::size_t slotCount = 0;
    // The file that path i named when the run opened it, if it did: a file of the run is
    // told by it without looking at the path again.
    std::unique_ptr<FileOpened[]> opens;
    std::size_t opensCapacity = 0;
    std::size_t lastNamed = 0;  // the path noted last, new or listed already
};

// Records `path` unless it is listed already. The scanner calls it before each open, so
// that a file that is missing is listed too.
void noteFileRead(FilesRead& files, std::string_view path);
// Records that the path noted last was opened, as the file `id`.
void noteOpenedAs(FilesRead& files, const FileId& id);
// The file path `index` named when the run opened it; false when the run never opened it.
bool idOfFileRead(const FilesRead& files, std::size_t index, FileId& id);

// Path `index` of the list, 0 the first read.
std::string_view fileReadAt(const FilesRead& files, std::size_t index);

}  // namespace kaldrex
