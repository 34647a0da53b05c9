// SPDX-License-Identifier: MIT
// Writes the page. Each group's section holds its lines as the text output has them, so a
// reader of the page and a reader of the output see the same bytes.
#include "report/html_page.h"

#include <algorithm>
#include <string_view>

#include "common/decimal.h"
#include "driver/version.h"
#include "report/group_lines.h"
#include "report/page_assets.h"
#include "report/text_escapes.h"

namespace kaldrex {
namespace {

void putNumber(PlainFileWriter& writer, std::uint32_t number) {
    putText(writer, decimal(number).text());
}

// The anchor of group `index`: "g" and its number in output order, from 1.
void putGroupId(PlainFileWriter& writer, std::size_t index) {
    putByte(writer, 'g');
    putNumber(writer, static_cast<std::uint32_t>(index + 1));
}

// Groups go in chunks of this many, sections and contents alike: a chunk out of view is
// neither styled nor laid out, so the filter touches the few in view. With chunks of 64 the
// filter of a page of 10 MB of groups took a third of the time it took with every section on
// its own (bench/page_timing.mjs).
constexpr std::size_t kChunkGroups = 64;
// The page is made in pieces of this many groups' entries or sections, whole chunks, each
// apart from the others: big enough that a piece is one large write.
constexpr std::size_t kPieceGroups = 8 * kChunkGroups;
// The height a chunk takes before it was ever laid out, so that the scroll bar is right from
// the start: lines of 13 px type at 1.4, and each section's padding, border and margin.
constexpr double kSectionLinePixels = 18.2;
constexpr double kSectionPixels = 36;
constexpr double kEntryPixels = 21.75;

bool beginsChunk(std::size_t index) {
    return index % kChunkGroups == 0;
}

bool endsChunk(const RunReport& report, std::size_t index) {
    return index + 1 == report.groups.count || (index + 1) % kChunkGroups == 0;
}

void putChunkStart(PlainFileWriter& writer, double pixels) {
    putText(writer, R"(<div class=c style="contain-intrinsic-size:auto )");
    putNumber(writer, static_cast<std::uint32_t>(pixels));
    putText(writer, "px\">");
}

// The lines of the groups of the chunk that group `first` begins.
std::size_t linesOfChunk(const RunReport& report, std::size_t first) {
    std::size_t lines = 0;
    for (std::size_t index = first; index < report.groups.count; ++index) {
        // The line feed before the header stands for the one the last line may lack.
        const std::string_view text = outputOfGroup(report, index);
        lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 1 +
                 (text.back() != '\n' ? 1 : 0);
        if (endsChunk(report, index)) {
            break;
        }
    }
    return lines;
}

std::size_t groupsOfChunk(const RunReport& report, std::size_t first) {
    return std::min(kChunkGroups, report.groups.count - first);
}

void putHead(PlainFileWriter& writer, const RunCounters& counters) {
    putText(writer,
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"color-scheme\" content=\"light dark\">\n"
            "<meta name=\"generator\" content=\"KALDREX ");
    putText(writer, kBannerVersion);
    putText(writer, "\">\n<title>");
    putNumber(writer, counters.dtGroups);
    putText(writer, " DT groups</title>\n<style>");
    putText(writer, kPageStyle);
    putText(writer, "</style>\n</head>\n<body>\n<header><h1>DT groups</h1>\n");
    putText(writer,
            "<input id=\"filter\" type=\"search\" placeholder=\"Filter the groups\" "
            "aria-label=\"Filter the groups\">\n<p id=\"shown\">");
    putNumber(writer, counters.dtGroups);
    putText(writer, " groups</p></header>\n");
}

void putCount(PlainFileWriter& writer, std::string_view name, std::uint32_t count) {
    putText(writer, "<dt>");
    putText(writer, name);
    putText(writer, "</dt><dd>");
    putNumber(writer, count);
    putText(writer, "</dd>\n");
}

void putSummary(PlainFileWriter& writer, const RunCounters& counters) {
    putText(writer, "<section id=\"summary\"><h2>Summary</h2>\n<dl>\n");
    putCount(writer, "Files opened", counters.filesOpened);
    putCount(writer, "$include statements", counters.includeStatements);
    putCount(writer, "DT groups", counters.dtGroups);
    putCount(writer, "Files not opened", counters.unopenedFiles);
    putCount(writer, "Warnings", counters.warnings);
    putText(writer, "</dl></section>\n");
}

void putProblems(PlainFileWriter& writer, const RunReport& report) {
    putText(writer, "<section id=\"problems\"><h2>Problems</h2>\n");
    if (report.problems.count == 0) {
        putText(writer, "<p>None.</p></section>\n");
        return;
    }
    putText(writer, "<ul>\n");
    for (std::size_t index = 0; index < report.problems.count; ++index) {
        const ReportProblem& problem = report.problems.items[index];
        putText(writer, "<li>");
        if (problem.lineNumber != 0) {
            putText(writer, "<span class=\"where\">");
            putHtmlText(writer, textOf(report, problem.site));
            putByte(writer, ':');
            putNumber(writer, problem.lineNumber);
            putText(writer, "</span> ");
        }
        putHtmlText(writer, textOf(report, problem.text));
        putText(writer, "</li>\n");
    }
    putText(writer, "</ul></section>\n");
}

void putWhere(PlainFileWriter& writer, const RunReport& report, const ReportGroup& group) {
    putHtmlText(writer, textOf(report, report.files.items[group.file].path));
    putByte(writer, ':');
    putNumber(writer, group.lineNumber);
}

// The nesting of the contents: `level` lists open, the innermost with an item open or not.
struct ContentsNesting {
    std::uint32_t level = 0;
    bool itemOpen = false;
};

// An item's end tag is left out, as HTML lets it be: the next item or the end of its list
// ends it.
void nestTo(PlainFileWriter& writer, ContentsNesting& nesting, std::uint32_t depth) {
    while (nesting.level > depth) {
        putText(writer, "</ol>");
        --nesting.level;
        nesting.itemOpen = true;
    }
    while (nesting.level < depth) {
        // A file with no group of its own around one that has groups: an item to hold them.
        if (nesting.level > 0 && !nesting.itemOpen) {
            putText(writer, "<li>");
        }
        putText(writer, "<ol>");
        ++nesting.level;
        nesting.itemOpen = false;
    }
    if (nesting.itemOpen && nesting.level > 0) {
        putByte(writer, '\n');
        nesting.itemOpen = false;
    }
}

// Each entry is one link, so that the filter hides it and leaves the entries nested in it.
// The entries of groups `first` to `end`, whole chunks: each chunk opens its lists and closes
// them, so that a chunk can be written apart from the others.
void putContents(PlainFileWriter& writer, const RunReport& report, std::size_t first,
                 std::size_t end) {
    ContentsNesting nesting;
    for (std::size_t index = first; index < end; ++index) {
        const ReportGroup& group = report.groups.items[index];
        if (beginsChunk(index)) {
            putChunkStart(writer, kEntryPixels * static_cast<double>(groupsOfChunk(report, index)));
        }
        nestTo(writer, nesting, group.depth);
        GroupLines lines = linesOfGroup(report, index);
        std::string_view header;
        std::size_t headerAt = 0;
        static_cast<void>(nextLine(lines, header, headerAt));
        putText(writer, "<li><a href=#");
        putGroupId(writer, index);
        putByte(writer, '>');
        putHtmlText(writer, header);
        putText(writer, " <i>");
        putWhere(writer, report, group);
        putText(writer, "</i></a>");
        nesting.itemOpen = true;
        // A chunk closes every list it opened; the next opens them again to its depth.
        if (endsChunk(report, index)) {
            nestTo(writer, nesting, 0);
            putText(writer, "</div>\n");
        }
    }
}

// Stamp `next` and those after it that begin in the line at `lineAt` of `line.size()` bytes,
// as links; the rest of the line as text.
std::size_t putLine(PlainFileWriter& writer, const RunReport& report, const SourceLinks& links,
                    std::string_view line, std::size_t lineAt, std::size_t next) {
    std::size_t done = 0;
    for (; next < report.stamps.count; ++next) {
        const ReportStamp& stamp = report.stamps.items[next];
        if (stamp.outputAt < lineAt + done || stamp.outputAt >= lineAt + line.size()) {
            break;
        }
        const std::size_t begin = stamp.outputAt - lineAt;
        const std::size_t end = std::min(line.size(), begin + stampLength(report, stamp));
        putHtmlText(writer, line.substr(done, begin - done));
        putText(writer, "<a");
        putHref(writer, links, report, report.groups.items[stamp.group].file, stamp.lineNumber);
        putByte(writer, '>');
        putHtmlText(writer, line.substr(begin, end - begin));
        putText(writer, "</a>");
        done = end;
    }
    putHtmlText(writer, line.substr(done));
    return next;
}

// Skips stamps that no line shows (the output of a group cut short); gives the next one.
std::size_t firstStampFrom(const RunReport& report, std::size_t next, std::size_t outputAt) {
    while (next < report.stamps.count && report.stamps.items[next].outputAt < outputAt) {
        ++next;
    }
    return next;
}

// The first stamp at or after `outputAt`, looked for among all: stamps are in output order.
std::size_t firstStampFrom(const RunReport& report, std::size_t outputAt) {
    const ReportStamp* stamps = report.stamps.items.get();
    const ReportStamp* found = std::partition_point(
        stamps, stamps + report.stamps.count,
        [outputAt](const ReportStamp& stamp) { return stamp.outputAt < outputAt; });
    return static_cast<std::size_t>(found - stamps);
}

// The header line links to where the header stands (the contents tell the file and line); a
// header line that a stamp of its group continues (its piece was cut at a NUL) stays plain
// text.
std::size_t putHeaderLine(PlainFileWriter& writer, const RunReport& report,
                          const SourceLinks& links, std::size_t index, GroupLines& lines,
                          std::size_t next) {
    std::string_view line;
    std::size_t lineAt = 0;
    if (!nextLine(lines, line, lineAt)) {
        return next;
    }
    next = firstStampFrom(report, next, lineAt);
    if (next < report.stamps.count && report.stamps.items[next].outputAt < lineAt + line.size()) {
        return putLine(writer, report, links, line, lineAt, next);
    }
    const ReportGroup& group = report.groups.items[index];
    putText(writer, "<a class=h");
    putHref(writer, links, report, group.file, group.lineNumber);
    putByte(writer, '>');
    putHtmlText(writer, line);
    putText(writer, "</a>");
    return next;
}

// A section holds the group's lines and nothing else, so that its text is the group's text
// as the output has it, less the line feed that goes out before every header. The style
// keeps its blanks and line feeds, so it needs no <pre> of its own.
std::size_t putGroup(PlainFileWriter& writer, const RunReport& report, const SourceLinks& links,
                     std::size_t index, std::size_t next) {
    putText(writer, "<section id=");
    putGroupId(writer, index);
    putByte(writer, '>');
    GroupLines lines = linesOfGroup(report, index);
    next = putHeaderLine(writer, report, links, index, lines, next);
    std::string_view line;
    std::size_t lineAt = 0;
    for (;;) {
        // Each line ends as the output ends it: a last line that ended its file has no line
        // feed.
        if (!lines.rest.empty() || lines.endsWithLineFeed) {
            putByte(writer, '\n');
        }
        if (!nextLine(lines, line, lineAt)) {
            break;
        }
        next = firstStampFrom(report, next, lineAt);
        next = putLine(writer, report, links, line, lineAt, next);
    }
    putText(writer, "</section>\n");
    return next;
}

// The sections of groups `first` to `end`, whole chunks.
void putSections(PlainFileWriter& writer, const RunReport& report, const SourceLinks& links,
                 std::size_t first, std::size_t end) {
    std::size_t next = first < report.groups.count
                           ? firstStampFrom(report, report.groups.items[first].outputAt)
                           : report.stamps.count;
    for (std::size_t index = first; index < end; ++index) {
        if (beginsChunk(index)) {
            putChunkStart(writer,
                          kSectionLinePixels * static_cast<double>(linesOfChunk(report, index)) +
                              kSectionPixels * static_cast<double>(groupsOfChunk(report, index)));
            putByte(writer, '\n');
        }
        next = putGroup(writer, report, links, index, next);
        if (endsChunk(report, index)) {
            putText(writer, "</div>\n");
        }
    }
}

// The page's pieces: its top, the contents' pieces, the step from contents to sections, the
// sections' pieces and its end.
std::size_t groupPieces(const RunReport& report) {
    return (report.groups.count + kPieceGroups - 1) / kPieceGroups;
}

}  // namespace

std::size_t htmlPagePieces(const RunReport& report) {
    return 2 * groupPieces(report) + 3;
}

void putHtmlPagePiece(PlainFileWriter& writer, const RunReport& report, const RunCounters& counters,
                      const SourceLinks& links, std::size_t piece) {
    const std::size_t groupPieceCount = groupPieces(report);
    if (piece == 0) {
        putHead(writer, counters);
        putSummary(writer, counters);
        putProblems(writer, report);
        putText(writer, "<nav id=\"contents\"><h2>Contents</h2>\n");
    } else if (piece <= groupPieceCount) {
        const std::size_t first = (piece - 1) * kPieceGroups;
        putContents(writer, report, first, std::min(report.groups.count, first + kPieceGroups));
    } else if (piece == groupPieceCount + 1) {
        putText(writer, "</nav>\n<main id=\"groups\">\n");
    } else if (piece <= 2 * groupPieceCount + 1) {
        const std::size_t first = (piece - groupPieceCount - 2) * kPieceGroups;
        putSections(writer, report, links, first,
                    std::min(report.groups.count, first + kPieceGroups));
    } else {
        putText(writer, "</main>\n<script>");
        putText(writer, kPageScript);
        putText(writer, "</script>\n</body>\n</html>\n");
    }
}

}  // namespace kaldrex
