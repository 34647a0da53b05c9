// SPDX-License-Identifier: MIT
// The run as one self-contained HTML5 page: summary, problems, contents nested as the
// includes nest, and each group as a section with its stamps linked to their sources.
#pragma once

#include "common/plain_file_writer.h"
#include "common/run_context.h"
#include "report/run_report.h"
#include "report/source_links.h"

namespace kaldrex {

void putHtmlPage(PlainFileWriter& writer, const RunReport& report, const RunCounters& counters,
                 const SourceLinks& links);

}  // namespace kaldrex
