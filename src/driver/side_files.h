// SPDX-License-Identifier: MIT
// The side files that KALDREX_HTML and KALDREX_JSON ask for: a page and a document of the
// run's groups and stamps, each written whole in place of the old one, or not at all.
#pragma once

#include <string>
#include <string_view>

#include "common/run_context.h"
#include "report/run_report.h"

namespace kaldrex {

struct SideFileRequests {
    std::string htmlPath;        // empty: no page
    std::string jsonPath;        // empty: no document
    std::string_view sourceUrl;  // KALDREX_HTML_SOURCE_URL, empty when unset
};

inline bool wantsSideFiles(const SideFileRequests& requests) {
    return !requests.htmlPath.empty() || !requests.jsonPath.empty();
}

// Reads the variables. Both naming the same file is refused, with its message and false: the
// run must stop before it opens anything.
bool requestSideFiles(SideFileRequests& requests);

// Writes each file asked for, from what `report` gathered of the run of `context`. Refuses,
// with the message and false and the old file untouched, a file that is the output or a file
// the run read or tried to read, and a report that memory ran short for. A file is written
// beside its place and put there once whole, so a failure leaves the old one as it was.
// The files are made on `threads` threads, the run's own count.
bool writeSideFiles(const SideFileRequests& requests, const RunReport& report, unsigned threads,
                    const RunContext& context);

}  // namespace kaldrex
