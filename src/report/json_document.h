// SPDX-License-Identifier: MIT
// The run as one JSON document, for other tools: the counters, the problems, every group and
// every stamp. Its form is "kaldrex-groups" version 1, described by kaldrex-groups.schema.json.
#pragma once

#include <cstddef>

#include "common/plain_file_writer.h"
#include "common/run_context.h"
#include "report/run_report.h"

namespace kaldrex {

inline constexpr int kJsonDocumentVersion = 1;

// The document comes in pieces that can be made apart, each from the report alone, and that
// make the document when written one after the other.
std::size_t jsonDocumentPieces(const RunReport& report);
void putJsonDocumentPiece(PlainFileWriter& writer, const RunReport& report,
                          const RunCounters& counters, std::size_t piece);

}  // namespace kaldrex
