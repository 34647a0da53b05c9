// SPDX-License-Identifier: MIT
// The make-style dependency file that KALDREX_DEPFILE asks for: the output as the target,
// every file the run read as its prerequisites, and an empty rule for each of them.
#pragma once

#include <string>

#include "common/files_read.h"
#include "common/run_context.h"

namespace kaldrex {

struct DependencyFileRequest {
    bool wanted = false;
    std::string path;    // where the file goes
    std::string target;  // the rule's target
};

// Reads KALDREX_DEPFILE: "<file>", or "<file> <target>" split at the first blank; the target
// is the -o path unless one is given. Unset or empty, it asks for nothing. A request with
// no target at all gets its message and false: the run must stop before it opens anything.
bool requestDependencyFile(const RunOptions& options, DependencyFileRequest& request);

// Writes "<target>: <prerequisites>\n", then "<prerequisite>:\n" for each, with make's
// escapes and plain line feeds. When it cannot (the list is incomplete, a path holds a line
// break, which make cannot be told, or the file refuses), writes the message and gives
// false; a file that was begun is left empty, which make reads as no rules.
bool writeDependencyFile(const DependencyFileRequest& request, const FilesRead& files);

}  // namespace kaldrex
