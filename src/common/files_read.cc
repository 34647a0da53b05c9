// SPDX-License-Identifier: MIT
// The list of files a run has read.
#include "common/files_read.h"

namespace kaldrex {

void noteFileRead(FilesRead& files, std::string_view path) {
    if (!files.wanted) {
        return;
    }
    // A chain of files that each include the next many times opens them far more often than
    // there are lines: the list holds each path once, so it grows only with new paths.
    std::string owned(path);
    if (files.seen.insert(owned).second) {
        files.paths.push_back(std::move(owned));
    }
}

}  // namespace kaldrex
