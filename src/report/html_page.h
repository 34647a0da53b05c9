// SPDX-License-Identifier: MIT
// The run as one self-contained HTML5 page: summary, problems, contents nested as the
// includes nest, and each group as a section with its stamps linked to their sources.
#pragma once

#include <cstddef>

#include "common/plain_file_writer.h"
#include "common/run_context.h"
#include "report/run_report.h"
#include "report/source_links.h"

namespace kaldrex {

// The page comes in pieces that can be made apart, each from the report alone, and that make
// the page when written one after the other.
std::size_t htmlPagePieces(const RunReport& report);
void putHtmlPagePiece(PlainFileWriter& writer, const RunReport& report, const RunCounters& counters,
                      const SourceLinks& links, std::size_t piece);

}  // namespace kaldrex
