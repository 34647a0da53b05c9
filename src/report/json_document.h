// SPDX-License-Identifier: MIT
// The run as one JSON document, for other tools: the counters, the problems, every group and
// every stamp. Its form is "kaldrex-groups" version 1, described by kaldrex-groups.schema.json.
#pragma once

#include "common/plain_file_writer.h"
#include "common/run_context.h"
#include "report/run_report.h"

namespace kaldrex {

inline constexpr int kJsonDocumentVersion = 1;

void putJsonDocument(PlainFileWriter& writer, const RunReport& report, const RunCounters& counters);

}  // namespace kaldrex
