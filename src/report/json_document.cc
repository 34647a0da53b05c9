// SPDX-License-Identifier: MIT
// Writes the JSON document: one member a line at the top, one group or stamp a line below.
#include "report/json_document.h"

#include <algorithm>
#include <string_view>

#include "common/decimal.h"
#include "report/group_lines.h"
#include "report/text_escapes.h"

namespace kaldrex {
namespace {

void putNumber(PlainFileWriter& writer, std::uint64_t number) {
    // Every number of the document fits 32 bits but an output offset, which is never written.
    putText(writer, decimal(static_cast<std::uint32_t>(number)).text());
}

// A text of the run: a JSON string when it is UTF-8, otherwise an object with the string
// ("text", each stray byte as U+FFFD) and the bytes themselves as hex ("hex").
void putJsonText(PlainFileWriter& writer, std::string_view text) {
    if (isUtf8(text)) {
        putJsonString(writer, text);
        return;
    }
    putText(writer, "{\"text\": ");
    putJsonString(writer, text);
    putText(writer, ", \"hex\": ");
    putJsonHex(writer, text);
    putByte(writer, '}');
}

void putMember(PlainFileWriter& writer, std::string_view name, std::uint64_t number) {
    putByte(writer, '"');
    putText(writer, name);
    putText(writer, "\": ");
    putNumber(writer, number);
}

std::string_view kindName(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::kNotOpened:
            return "not-opened";
        case ProblemKind::kRecursive:
            return "recursive-include";
        case ProblemKind::kReadFailed:
            return "read-error";
        case ProblemKind::kWarning:
            return "warning";
    }
    return "warning";
}

void putCounters(PlainFileWriter& writer, const RunCounters& counters) {
    putText(writer, "  \"counters\": {");
    putMember(writer, "filesOpened", counters.filesOpened);
    putText(writer, ", ");
    putMember(writer, "includeStatements", counters.includeStatements);
    putText(writer, ", ");
    putMember(writer, "groups", counters.dtGroups);
    putText(writer, ", ");
    putMember(writer, "filesNotOpened", counters.unopenedFiles);
    putText(writer, ", ");
    putMember(writer, "warnings", counters.warnings);
    putText(writer, "},\n");
}

void putProblems(PlainFileWriter& writer, const RunReport& report) {
    putText(writer, "  \"problems\": [");
    for (std::size_t index = 0; index < report.problems.count; ++index) {
        const ReportProblem& problem = report.problems.items[index];
        putText(writer, index == 0 ? "\n    {\"kind\": \"" : ",\n    {\"kind\": \"");
        putText(writer, kindName(problem.kind));
        putText(writer, R"(", "displayName": )");
        if (problem.lineNumber == 0) {
            putText(writer, "null, \"line\": null");
        } else {
            putJsonText(writer, textOf(report, problem.site));
            putText(writer, ", ");
            putMember(writer, "line", problem.lineNumber);
        }
        putText(writer, ", \"message\": ");
        putJsonText(writer, textOf(report, problem.text));
        putByte(writer, '}');
    }
    putText(writer, report.problems.count == 0 ? "],\n" : "\n  ],\n");
}

void putGroup(PlainFileWriter& writer, const RunReport& report, std::size_t index) {
    const ReportGroup& group = report.groups.items[index];
    GroupLines lines = linesOfGroup(report, index);
    std::string_view line;
    std::size_t lineAt = 0;
    putText(writer, "{\"header\": ");
    putJsonText(writer, nextLine(lines, line, lineAt) ? line : std::string_view());
    putText(writer, ", \"path\": ");
    putJsonText(writer, textOf(report, report.files.items[group.file].path));
    putText(writer, ", \"displayName\": ");
    putJsonText(writer, groupDisplayName(report, group));
    putText(writer, ", ");
    putMember(writer, "line", group.lineNumber);
    putText(writer, ", ");
    putMember(writer, "depth", group.depth);
    putText(writer, ", \"body\": [");
    for (bool first = true; nextLine(lines, line, lineAt); first = false) {
        if (!first) {
            putText(writer, ", ");
        }
        putJsonText(writer, line);
    }
    putText(writer, "], \"endsWithLineFeed\": ");
    putText(writer, lines.endsWithLineFeed ? "true}" : "false}");
}

// The groups `first` to `end`, one a line.
void putGroups(PlainFileWriter& writer, const RunReport& report, std::size_t first,
               std::size_t end) {
    for (std::size_t index = first; index < end; ++index) {
        putText(writer, index == 0 ? "\n    " : ",\n    ");
        putGroup(writer, report, index);
    }
}

// Where a stamp stands among its group's lines: 0 is the header's line.
struct StampPlace {
    std::size_t groupLine = 0;
    std::size_t column = 0;
};

void putStamp(PlainFileWriter& writer, const RunReport& report, const ReportStamp& stamp,
              StampPlace place) {
    const ReportGroup& group = report.groups.items[stamp.group];
    putText(writer, "{\"value\": ");
    putJsonText(writer, report.outputText.substr(stamp.outputAt, stampLength(report, stamp)));
    putText(writer, ", \"displayName\": ");
    putJsonText(writer, groupDisplayName(report, group));
    putText(writer, ", ");
    putMember(writer, "line", stamp.lineNumber);
    putText(writer, ", ");
    putMember(writer, "group", stamp.group);
    putText(writer, ", ");
    putMember(writer, "groupLine", place.groupLine);
    putText(writer, ", ");
    putMember(writer, "column", place.column);
    putByte(writer, '}');
}

// The stamps of the group of stamp `next` and those after it in the same group, placed in
// one walk over its lines. Gives the index of the first stamp of a later group.
std::size_t putStampsOfGroup(PlainFileWriter& writer, const RunReport& report, std::size_t next) {
    const std::uint32_t group = report.stamps.items[next].group;
    GroupLines lines = linesOfGroup(report, group);
    std::string_view line;
    std::size_t lineAt = 0;
    std::size_t number = 0;
    bool more = nextLine(lines, line, lineAt);
    for (; next < report.stamps.count && report.stamps.items[next].group == group; ++next) {
        const ReportStamp& stamp = report.stamps.items[next];
        // A line's text reaches up to the next line's start.
        while (more && lines.restAt <= stamp.outputAt && !lines.rest.empty()) {
            more = nextLine(lines, line, lineAt);
            ++number;
        }
        putText(writer, next == 0 ? "\n    " : ",\n    ");
        putStamp(writer, report, stamp, {number, stamp.outputAt - lineAt});
    }
    return next;
}

// The stamps of groups `first` to `end`: stamps are in the order of their groups.
void putStamps(PlainFileWriter& writer, const RunReport& report, std::size_t first,
               std::size_t end) {
    const ReportStamp* stamps = report.stamps.items.get();
    const auto inGroupBefore = [](std::size_t group) {
        return [group](const ReportStamp& stamp) { return stamp.group < group; };
    };
    auto next = static_cast<std::size_t>(
        std::partition_point(stamps, stamps + report.stamps.count, inGroupBefore(first)) - stamps);
    while (next < report.stamps.count && stamps[next].group < end) {
        next = putStampsOfGroup(writer, report, next);
    }
}

// The document is made in pieces of this many groups, or of the stamps of as many groups,
// each apart from the others.
constexpr std::size_t kPieceGroups = 512;

std::size_t groupPieces(const RunReport& report) {
    return (report.groups.count + kPieceGroups - 1) / kPieceGroups;
}

void putTop(PlainFileWriter& writer, const RunReport& report, const RunCounters& counters) {
    putText(writer, "{\n  \"format\": \"kaldrex-groups\",\n  ");
    putMember(writer, "version", kJsonDocumentVersion);
    putText(writer, ",\n");
    putCounters(writer, counters);
    putProblems(writer, report);
    putText(writer, "  \"groups\": [");
}

}  // namespace

std::size_t jsonDocumentPieces(const RunReport& report) {
    return 2 * groupPieces(report) + 3;
}

void putJsonDocumentPiece(PlainFileWriter& writer, const RunReport& report,
                          const RunCounters& counters, std::size_t piece) {
    const std::size_t groupPieceCount = groupPieces(report);
    const std::size_t groups = report.groups.count;
    if (piece == 0) {
        putTop(writer, report, counters);
    } else if (piece <= groupPieceCount) {
        const std::size_t first = (piece - 1) * kPieceGroups;
        putGroups(writer, report, first, std::min(groups, first + kPieceGroups));
    } else if (piece == groupPieceCount + 1) {
        putText(writer, groups == 0 ? "],\n" : "\n  ],\n");
        putText(writer, "  \"stamps\": [");
    } else if (piece <= 2 * groupPieceCount + 1) {
        const std::size_t first = (piece - groupPieceCount - 2) * kPieceGroups;
        putStamps(writer, report, first, std::min(groups, first + kPieceGroups));
    } else {
        putText(writer, report.stamps.count == 0 ? "]\n" : "\n  ]\n");
        putText(writer, "}\n");
    }
}

}  // namespace kaldrex
