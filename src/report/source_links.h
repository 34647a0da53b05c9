// SPDX-License-Identifier: MIT
// Where the page's stamps and headers link to: the file as opened, relative to the page where
// a relative path can reach it, with "#L" and the line; or, with KALDREX_HTML_SOURCE_URL,
// the team's code browser, its template's {path} and {line} filled in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/plain_file_writer.h"
#include "report/run_report.h"

namespace kaldrex {

struct SourceLinks {
    std::string_view urlTemplate;  // empty: links to the files themselves
    // Without a template: each file's path as seen from the page, back to back.
    GrowingArray<char> paths;
    GrowingArray<TextRange> pathOfFile;
};

// Works out the link of every file of `report` for a page at `pagePath`; false when there is
// no memory for them.
bool prepareSourceLinks(SourceLinks& links, const RunReport& report, std::string_view pagePath,
                        std::string_view urlTemplate);

// The link to line `lineNumber` of file `file`, ready for an href attribute.
void putSourceLink(PlainFileWriter& writer, const SourceLinks& links, const RunReport& report,
                   std::uint32_t file, std::uint32_t lineNumber);

// ` href=` and the link: a link to a file goes unquoted, since its path is URL-encoded and
// holds no blank, quote or angle bracket; a link from the template goes in quotes.
void putHref(PlainFileWriter& writer, const SourceLinks& links, const RunReport& report,
             std::uint32_t file, std::uint32_t lineNumber);

// The path from the directory `from` to `to`, both absolute with "/" between their names.
std::string relativePath(std::string_view from, std::string_view to);

}  // namespace kaldrex
