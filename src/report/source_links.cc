// SPDX-License-Identifier: MIT
// Links from the page to the sources.
#include "report/source_links.h"

#include <algorithm>
#include <memory>

#include "common/decimal.h"
#include "report/text_escapes.h"

namespace kaldrex {
namespace {

// Matched byte for byte, case included; other text in braces is copied to the link as it stands.
constexpr std::string_view kPathField = "{path}";
constexpr std::string_view kLineField = "{line}";

// A drive path needs a slash or backslash after the colon: "C:/x" is absolute, "C:x" is joined to
// the directory like a relative path.
bool isAbsolute(std::string_view path) {
    return (!path.empty() && path.front() == '/') ||
           (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\'));
}

// `path` made absolute against `directory`, "/" before each name, with "." and ".." worked
// out. Only the names are looked at: a symbolic link to a directory is taken for the directory.
std::string absolutePath(std::string_view directory, std::string_view path) {
    std::string whole = isAbsolute(path) ? std::string() : std::string(directory) + "/";
    whole += path;
    std::string clean;
    std::size_t at = 0;
    while (at < whole.size()) {
        std::size_t end = whole.find('/', at);
        end = end == std::string::npos ? whole.size() : end;
        const std::string_view name(whole.data() + at, end - at);
        if (name == "..") {
            // Drops the last name with its slash. With nothing left, rfind gives npos and the
            // minimum keeps the size at 0, so ".." at the root stays there: "/w/out/../src"
            // becomes "/w/src", "/../a" becomes "/a".
            clean.resize(std::min(clean.size(), clean.rfind('/')));
        } else if (!name.empty() && name != ".") {
            // The slash goes before the name, so the result is empty for the root and otherwise
            // starts with "/", even for a drive path: "C:/x" becomes "/C:/x". relativePath relies
            // on this form.
            clean += '/';
            clean += name;
        }
        at = end + 1;
    }
    return clean;
}

std::string_view directoryOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view pathOf(const RunReport& report, std::uint32_t file) {
    return textOf(report, report.files.items[file].path);
}

// Copies the template up to each "{" and fills in the field that starts there. The path is the one
// the report holds, not the one worked out against the page.
void putTemplateLink(PlainFileWriter& writer, std::string_view urlTemplate, std::string_view path,
                     std::uint32_t lineNumber) {
    std::string_view rest = urlTemplate;
    while (!rest.empty()) {
        const std::size_t field = rest.find('{');
        putHtmlText(writer, rest.substr(0, field));
        if (field == std::string_view::npos) {
            return;
        }
        rest.remove_prefix(field);
        if (rest.starts_with(kPathField)) {
            putUrlPath(writer, path.starts_with("./") ? path.substr(2) : path);
            rest.remove_prefix(kPathField.size());
        } else if (rest.starts_with(kLineField)) {
            putText(writer, decimal(lineNumber).text());
            rest.remove_prefix(kLineField.size());
        } else {
            putByte(writer, '{');
            rest.remove_prefix(1);
        }
    }
}

}  // namespace

// From "/w/out" to "/w/src/a.c" the last shared boundary is at 2; one "/" from there on in `from`
// gives one "../", and the result is "../src/a.c".
std::string relativePath(std::string_view from, std::string_view to) {
    std::size_t common = 0;
    for (std::size_t at = 0; at <= from.size() && at <= to.size(); ++at) {
        const bool fromEnds = at == from.size() || from[at] == '/';
        const bool toEnds = at == to.size() || to[at] == '/';
        // Only a place where a name ends in both paths counts, so "/w/out" and "/w/output/a" share
        // just "/w".
        if (fromEnds && toEnds) {
            common = at;
        }
        if (at == from.size() || at == to.size() || from[at] != to[at]) {
            break;
        }
    }
    std::string path;
    for (std::size_t at = common; at < from.size(); ++at) {
        if (from[at] == '/') {
            path += "../";
        }
    }
    // Skips the slash at the boundary; the minimum keeps substr in range when `to` ends there.
    const std::string_view down = to.substr(std::min(common + 1, to.size()));
    return path + std::string(down);
}

// Expects empty `links`, since entry i must belong to file i of the report. The template is kept
// as a view, so its text must outlive `links`.
bool prepareSourceLinks(SourceLinks& links, const RunReport& report, std::string_view pagePath,
                        std::string_view urlTemplate) {
    links.urlTemplate = urlTemplate;
    if (!urlTemplate.empty()) {
        return true;
    }
    const std::unique_ptr<char[]> current = currentDirectory();
    const std::string_view here = current ? std::string_view(current.get()) : std::string_view();
    const std::string pageDirectory(directoryOf(absolutePath(here, pagePath)));
    for (std::uint32_t file = 0; file < report.files.count; ++file) {
        const std::string path =
            relativePath(pageDirectory, absolutePath(here, pathOf(report, file)));
        // The range is noted before the bytes are appended, while the count is still the path's
        // start.
        append(links.pathOfFile, TextRange{links.paths.count, path.size()});
        appendBytes(links.paths, path);
    }
    return !links.paths.full && !links.pathOfFile.full;
}

void putSourceLink(PlainFileWriter& writer, const SourceLinks& links, const RunReport& report,
                   std::uint32_t file, std::uint32_t lineNumber) {
    if (!links.urlTemplate.empty()) {
        putTemplateLink(writer, links.urlTemplate, pathOf(report, file), lineNumber);
        return;
    }
    // Needs a prepareSourceLinks that returned true for this report, with `file` among the files
    // it then held.
    const TextRange range = links.pathOfFile.items[file];
    putUrlPath(writer, bytesOf(links.paths, range.at, range.size));
    putText(writer, "#L");
    putText(writer, decimal(lineNumber).text());
}

void putHref(PlainFileWriter& writer, const SourceLinks& links, const RunReport& report,
             std::uint32_t file, std::uint32_t lineNumber) {
    // Must test the same condition as putSourceLink, as only its template branch can write
    // characters that need the quotes.
    const bool quoted = !links.urlTemplate.empty();
    putText(writer, quoted ? " href=\"" : " href=");
    putSourceLink(writer, links, report, file, lineNumber);
    if (quoted) {
        putByte(writer, '"');
    }
}

}  // namespace kaldrex
