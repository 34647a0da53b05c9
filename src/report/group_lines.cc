// SPDX-License-Identifier: MIT
// Cuts a group's output into lines.
#include "report/group_lines.h"

#include <cstring>

#include "common/decimal.h"

namespace kaldrex {

GroupLines linesOfGroup(const RunReport& report, std::size_t index) {
    std::string_view text = outputOfGroup(report, index);
    std::size_t at = report.groups.items[index].outputAt;
    // Left in place, this CR LF would make the first nextLine give an empty line instead of the
    // header.
    if (text.substr(0, 2) == "\r\n") {
        text.remove_prefix(2);
        // The offset moves with the text, so lineAt stays comparable with a stamp's outputAt.
        at += 2;
    }
    // Tested after the cut, so an output of CR LF alone gives no lines and false here.
    return {text, at, !text.empty() && text.back() == '\n'};
}

bool nextLine(GroupLines& lines, std::string_view& line, std::size_t& lineAt) {
    if (lines.rest.empty()) {
        return false;
    }
    const void* lineFeed = std::memchr(lines.rest.data(), '\n', lines.rest.size());
    const std::size_t length =
        lineFeed != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - lines.rest.data())
            : lines.rest.size();
    line = lines.rest.substr(0, length);
    lineAt = lines.restAt;
    // Every line feed goes out as CR LF: the CR is the output's, not the line's.
    if (lineFeed != nullptr && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // The dropped CR still counts: "ab\r\n" at 10 gives "ab" with length 3, takes 4 and leaves
    // restAt at 14.
    const std::size_t taken = lineFeed != nullptr ? length + 1 : length;
    lines.rest.remove_prefix(taken);
    lines.restAt += taken;
    return true;
}

std::size_t stampLength(const RunReport& report, const ReportStamp& stamp) {
    const std::string_view name = groupDisplayName(report, report.groups.items[stamp.group]);
    std::size_t length = name.size() + 1 + decimal(stamp.lineNumber).text().size();
    for (const char c : name) {
        length += c == '\n' ? 1 : 0;
    }
    return length;
}

}  // namespace kaldrex
