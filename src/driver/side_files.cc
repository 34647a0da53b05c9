// SPDX-License-Identifier: MIT
// Asks for the side files and writes them, each through a file beside its place.
#include "driver/side_files.h"

#include <array>
#include <cstdlib>
#include <span>

#include "common/messages.h"
#include "common/plain_file_writer.h"
#include "driver/files_of_the_run.h"
#include "parallel/piece_files.h"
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

struct SideFile {
    const std::string& path;
    std::string_view title;
    // The file it replaces: `path`, or the file a symbolic link there leads to, which keeps
    // the link; and the file it is written to before it takes that one's place.
    std::string place;
    std::string newPath;
    // Written to `path` itself: a device, FIFO or pipe (through /dev/stdout, say) would be
    // replaced by a plain file, and a link that leads to no file yet makes one there.
    bool straight = false;
    bool refused = false;
    bool failed = false;
};

// Where `file` goes, and whether it is written straight; false without memory for its name.
bool choosePlace(SideFile& file) {
    const char* const path = file.path.c_str();
    const PathKind kind = kindOfPath(path);
    const bool link = isSymbolicLink(path);
    file.straight =
        kind == PathKind::kFifo || kind == PathKind::kOther || (link && kind == PathKind::kNone);
    file.place = file.path;
    if (link && !file.straight) {
        const std::unique_ptr<char[]> ledTo = pathLedTo(path);
        if (!ledTo) {
            return false;
        }
        file.place = ledTo.get();
    }
    file.newPath = file.place + std::string(kNewFileSuffix);
    return true;
}

// What the pieces of the page and of the document are made from.
struct SideFileSources {
    const RunReport& report;
    const RunCounters& counters;
    SourceLinks links;
};

void makePagePiece(const void* owner, std::size_t index, PlainFileWriter& writer) {
    const auto& sources = *static_cast<const SideFileSources*>(owner);
    putHtmlPagePiece(writer, sources.report, sources.counters, sources.links, index);
}

void makeDocumentPiece(const void* owner, std::size_t index, PlainFileWriter& writer) {
    const auto& sources = *static_cast<const SideFileSources*>(owner);
    putJsonDocumentPiece(writer, sources.report, sources.counters, index);
}

// Refuses a file that is the output or a file of the run, with its message.
bool refuses(SideFile& file, const RunContext& context) {
    const FilesOfTheRun run{context.filesRead, context.options.outputPath, context.hasOutputId,
                            context.outputId};
    file.refused = replacesAFileOfTheRun(file.path, run) ||
                   (!file.straight && replacesAFileOfTheRun(file.newPath, run));
    if (file.refused) {
        writeMessage({file.title, file.path, kReplacesMessage, "\n"});
    }
    return file.refused;
}

// Opens the file beside the old one, or the file itself when it is written straight; false,
// the file failed, when it cannot be.
bool openNewFile(SideFile& file, PieceFile& pieces) {
    pieces.fd = openForReplacing(file.straight ? file.path.c_str() : file.newPath.c_str());
    file.failed = pieces.fd == kNoFile;
    return !file.failed;
}

// Puts the new file in the place of the old one once it is whole; otherwise removes it.
void finishNewFile(SideFile& file, const PieceFile& pieces) {
    const bool closed = closeFile(pieces.fd);
    const bool whole = !file.failed && closed && !pieces.writeFailed;
    if (file.straight) {
        file.failed = !whole;
        return;
    }
    if (whole && replaceFile(file.newPath.c_str(), file.place.c_str())) {
        return;
    }
    file.failed = true;
    static_cast<void>(removeFile(file.newPath.c_str()));
}

bool reportsItsEnd(const SideFile& file) {
    if (file.failed) {
        writeMessage({kWriteErrorMessage, file.title, file.path, "\n"});
    }
    return !file.refused && !file.failed;
}

}  // namespace

bool requestSideFiles(SideFileRequests& requests) {
    requests.htmlPath = valueOf(kHtmlVariable);
    requests.jsonPath = valueOf(kJsonVariable);
    const char* sourceUrl = std::getenv(kSourceUrlVariable);
    requests.sourceUrl = sourceUrl != nullptr ? std::string_view(sourceUrl) : std::string_view();
    FileId htmlId;
    FileId jsonId;
    const bool oneFile =
        !requests.jsonPath.empty() &&
        (requests.jsonPath == requests.htmlPath ||
         (!requests.htmlPath.empty() && fileIdOfPath(requests.htmlPath.c_str(), htmlId) &&
          fileIdOfPath(requests.jsonPath.c_str(), jsonId) && htmlId == jsonId));
    if (oneFile) {
        writeMessage({kJsonFile, requests.jsonPath, kSameFileMessage, "\n"});
        return false;
    }
    return true;
}

bool writeSideFiles(const SideFileRequests& requests, const RunReport& report, unsigned threads,
                    const RunContext& context) {
    SideFileSources sources{report, context.counters, {}};
    SideFile page{requests.htmlPath, kHtmlFile, {}, {}};
    SideFile document{requests.jsonPath, kJsonFile, {}, {}};
    std::array<PieceFile, 2> pieces{};
    std::size_t files = 0;
    const bool whole = reportIsWhole(report);
    page.failed = !requests.htmlPath.empty() && !choosePlace(page);
    document.failed = !requests.jsonPath.empty() && !choosePlace(document);
    if (!requests.htmlPath.empty() && !page.failed && !refuses(page, context)) {
        page.failed = !whole || !prepareSourceLinks(sources.links, report, requests.htmlPath,
                                                    requests.sourceUrl);
        if (!page.failed && openNewFile(page, pieces[files])) {
            pieces[files].pieces = htmlPagePieces(report);
            pieces[files].owner = &sources;
            pieces[files].makePiece = makePagePiece;
            ++files;
        }
    }
    if (!requests.jsonPath.empty() && !document.failed && !refuses(document, context)) {
        document.failed = !whole;
        if (!document.failed && openNewFile(document, pieces[files])) {
            pieces[files].pieces = jsonDocumentPieces(report);
            pieces[files].owner = &sources;
            pieces[files].makePiece = makeDocumentPiece;
            ++files;
        }
    }
    writePieceFiles(std::span<PieceFile>(pieces.data(), files), threads);
    std::size_t next = 0;
    for (SideFile* file : {&page, &document}) {
        if (!file->path.empty() && !file->refused && !file->failed) {
            finishNewFile(*file, pieces[next++]);
        }
    }
    const bool pageWritten = requests.htmlPath.empty() || reportsItsEnd(page);
    const bool documentWritten = requests.jsonPath.empty() || reportsItsEnd(document);
    return pageWritten && documentWritten;
}

}  // namespace kaldrex
