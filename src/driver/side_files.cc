// SPDX-License-Identifier: MIT
// Asks for the side files and writes them, each through a file beside its place.
#include "driver/side_files.h"

#include <cstdlib>

#include "common/messages.h"
#include "common/plain_file_writer.h"
#include "driver/files_of_the_run.h"
#include "platform/platform.h"
#include "report/html_page.h"
#include "report/json_document.h"
#include "report/source_links.h"

namespace kaldrex {
namespace {

constexpr const char* kHtmlVariable = "KALDREX_HTML";
constexpr const char* kJsonVariable = "KALDREX_JSON";
constexpr const char* kSourceUrlVariable = "KALDREX_HTML_SOURCE_URL";
constexpr std::string_view kHtmlFile = "HTML file ";
constexpr std::string_view kJsonFile = "JSON file ";
constexpr std::string_view kWriteErrorMessage = "Error writing ";
constexpr std::string_view kReplacesMessage = " is also the output or an input file.";
constexpr std::string_view kSameFileMessage = " is also the HTML file.";
// The file a side file is written to before it takes the place of the old one.
constexpr std::string_view kNewFileSuffix = ".kaldrex-new";

std::string valueOf(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

enum class SideFileKind { kHtml, kJson };

struct SideFile {
    SideFileKind kind;
    const std::string& path;
    std::string_view title;
};

void putSideFile(PlainFileWriter& writer, const SideFile& file, const SideFileRequests& requests,
                 const RunReport& report, const RunContext& context, bool& complete) {
    if (file.kind == SideFileKind::kJson) {
        putJsonDocument(writer, report, context.counters);
        return;
    }
    SourceLinks links;
    complete = prepareSourceLinks(links, report, file.path, requests.sourceUrl);
    if (complete) {
        putHtmlPage(writer, report, context.counters, links);
    }
}

// Writes the new file beside the old one and puts it in its place once it is whole.
bool writeWhole(const SideFile& file, const SideFileRequests& requests, const RunReport& report,
                const RunContext& context) {
    const std::string newPath = file.path + std::string(kNewFileSuffix);
    PlainFileWriter writer;
    bool complete = reportIsWhole(report) && startPlainFile(writer);
    if (complete) {
        writer.fd = openForReplacing(newPath.c_str());
    }
    if (writer.fd == kNoFile) {
        return false;
    }
    putSideFile(writer, file, requests, report, context, complete);
    const bool closed = closeFile(writer.fd);
    if (complete && closed && !writer.writeFailed &&
        replaceFile(newPath.c_str(), file.path.c_str())) {
        return true;
    }
    static_cast<void>(removeFile(newPath.c_str()));
    return false;
}

bool writeSideFile(const SideFile& file, const SideFileRequests& requests, const RunReport& report,
                   const RunContext& context) {
    const FilesOfTheRun run{context.filesRead, context.options.outputPath, context.hasOutputId,
                            context.outputId};
    if (replacesAFileOfTheRun(file.path, run) ||
        replacesAFileOfTheRun(file.path + std::string(kNewFileSuffix), run)) {
        writeMessage({file.title, file.path, kReplacesMessage, "\n"});
        return false;
    }
    if (!writeWhole(file, requests, report, context)) {
        writeMessage({kWriteErrorMessage, file.title, file.path, "\n"});
        return false;
    }
    return true;
}

}  // namespace

bool requestSideFiles(SideFileRequests& requests) {
    requests.htmlPath = valueOf(kHtmlVariable);
    requests.jsonPath = valueOf(kJsonVariable);
    const char* sourceUrl = std::getenv(kSourceUrlVariable);
    requests.sourceUrl = sourceUrl != nullptr ? std::string_view(sourceUrl) : std::string_view();
    if (!requests.jsonPath.empty() && requests.jsonPath == requests.htmlPath) {
        writeMessage({kJsonFile, requests.jsonPath, kSameFileMessage, "\n"});
        return false;
    }
    return true;
}

bool writeSideFiles(const SideFileRequests& requests, const RunReport& report,
                    const RunContext& context) {
    bool written = true;
    if (!requests.htmlPath.empty()) {
        written = writeSideFile({SideFileKind::kHtml, requests.htmlPath, kHtmlFile}, requests,
                                report, context) &&
                  written;
    }
    if (!requests.jsonPath.empty()) {
        written = writeSideFile({SideFileKind::kJson, requests.jsonPath, kJsonFile}, requests,
                                report, context) &&
                  written;
    }
    return written;
}

}  // namespace kaldrex
