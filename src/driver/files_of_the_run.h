// SPDX-License-Identifier: MIT
// The files a side file of the run must never replace: the output and every file the run
// read or tried to read.
#pragma once

#include <string>
#include <string_view>

#include "common/files_read.h"
#include "platform/platform.h"

namespace kaldrex {

struct FilesOfTheRun {
    const FilesRead& files;
    std::string_view target;  // the output's name, or what stands for it
    bool hasOutputId = false;
    FileId outputId;
};

// Whether file `index` of the run's list is the output, by name or as the same file.
bool isTheOutput(const FilesOfTheRun& run, std::size_t index);

// Whether writing `path` would replace the output or a file the run read. A missing file is
// replaced by nothing, but one that the run tried as missing must stay missing.
bool replacesAFileOfTheRun(const std::string& path, const FilesOfTheRun& run);

}  // namespace kaldrex
