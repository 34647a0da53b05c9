// SPDX-License-Identifier: MIT
// Reads one source file, writes its DT groups to the output and follows its $include lines.
#pragma once

#include <string_view>

#include "common/run_context.h"

namespace kaldrex {

// The path that an input word or an include path names: the word less one trailing comma,
// so "a.asm," names a.asm (lists of names in $include lines).
std::string_view withoutTrailingComma(std::string_view path);

// Scans the file at `path` (less one trailing comma) to its end. Trouble is reported on
// standard error and never passed back: the run goes on with the next file.
void scanSourceFile(RunContext& context, std::string_view path);

}  // namespace kaldrex
