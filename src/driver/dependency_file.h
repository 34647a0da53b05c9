// SPDX-License-Identifier: MIT
// The make-style dependency file that KALDREX_DEPFILE asks for: the output as the target,
// every file the run read or tried to read as its prerequisites, and an empty rule for each.
#pragma once

#include <string>

#include "common/run_context.h"

namespace kaldrex {

struct DependencyFileRequest {
    bool wanted = false;
    std::string path;    // where the file goes
    std::string target;  // the rule's target
};

// Reads KALDREX_DEPFILE and KALDREX_DEPFILE_TARGET. With a target in the second, the first
// is the file's name whole, blanks and all; without one, the first is "<file>" or
// "<file> <target>" split at its first blank, and the target is the -o path unless one is
// given. Unset or empty, it asks for nothing. A request with no target at all gets its
// message and false: the run must stop before it opens anything.
bool requestDependencyFile(const RunOptions& options, DependencyFileRequest& request);

// Writes "<target>: <prerequisites>\n", then "<prerequisite>:\n" for each, escaped so that
// GNU make and ninja both read every name as it is, with plain line feeds. The output itself
// is never listed. Refuses, with the message and false and the file untouched, a file that
// is the output or one of the files listed, a name that one of the two readers cannot be
// given, and a list cut short for want of memory. A file whose writing fails after it was
// begun is left empty, which both read as no rules.
bool writeDependencyFile(const DependencyFileRequest& request, const RunContext& context);

}  // namespace kaldrex
