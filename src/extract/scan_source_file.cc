// SPDX-License-Identifier: MIT
// The scanner: one flat loop over the pieces of a file, a group state, and a stack of the
// files an $include chain keeps open. Hot: guarded by BM_ScanSourceFile and bench/run.
#include "extract/scan_source_file.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "common/messages.h"
#include "common/nothrow_memory.h"
#include "common/scan_recording.h"
#include "extract/markup.h"
#include "extract/rewrite_body_line.h"

namespace kaldrex {
namespace {

constexpr std::string_view kSemicolonHeader = ";***DT";
constexpr std::string_view kSlashStarHeader = "/***DT";
constexpr std::string_view kSemicolonEnd = ";end";
constexpr std::string_view kSlashStarEnd = "/*end*/";
constexpr std::size_t kExplicitEndAt = 6;  // the "+" right after "DT"

constexpr std::string_view kOpeningMessage = "Opening ";
constexpr std::string_view kUnableToOpenMessage = "Unable to open file ";
constexpr std::string_view kRecursiveIncludeMessage = "Skipping recursive $include of ";
constexpr std::string_view kReadErrorMessage = "Error reading file ";

// How the pieces that the outside rules act on begin: every other piece outside a group is
// passed over without being cut.
constexpr LeadBytes kOutsideMarkers = {{';', '/', '$'}, {'*', '*', 'i'}};
constexpr LeadBytes kOutsideMarkersWithoutIncludes = {{';', '/', '/'}, {'*', '*', '*'}};

enum class GroupStyle { kNone, kSemicolon, kSlashStar };

// Scan state of one file; each included file gets its own.
struct FileScan {
    std::string_view displayName;
    std::uint32_t lineNumber = 0;
    GroupStyle style = GroupStyle::kNone;
    bool explicitEnd = false;
};

// One file of the include chain: everything its scan needs to go on where it stopped once
// the file it includes has been scanned. Levels live on the heap, linked innermost first, so
// the depth of a chain costs memory and descriptors, never stack.
struct IncludeLevel {
    std::unique_ptr<char[]> pathText;  // the path less its trailing comma, NUL-terminated
    std::string_view path;             // of pathText; the display name is a view into it
    FileId id;
    int fd = kNoFile;
    SourceReader reader;
    FileScan scan;
    std::unique_ptr<IncludeLevel> outer;  // the file whose $include led here
};

bool isOnIncludeChain(const IncludeLevel* level, const FileId& id) {
    for (; level != nullptr; level = level->outer.get()) {
        if (level->id == id) {
            return true;
        }
    }
    return false;
}

// Opens `path` for scanning, or reports why not and gives kNoFile. The output file is never
// read back into itself, and a file already on the include chain is not entered again.
int openSource(const RunContext& context, const IncludeLevel* chain, const char* path, FileId& id) {
    if (context.options.verbose) {
        writeMessage(context.output.recording, {kOpeningMessage, path, "\n"});
    }
    const int fd = openScanInput(context.output, path);
    const bool known = fd != kNoFile && fileIdOfDescriptor(fd, id);
    if (!known || (context.output.hasFileId && id == context.output.fileId)) {
        if (fd != kNoFile) {
            closeFile(fd);
        }
        writeMessage(context.output.recording, {kUnableToOpenMessage, path, "\n"});
        return kNoFile;
    }
    if (isOnIncludeChain(chain, id)) {
        closeFile(fd);
        writeMessage(context.output.recording, {kRecursiveIncludeMessage, path, "\n"});
        return kNoFile;
    }
    return fd;
}

// A file that there is no memory to scan is reported like one that cannot be opened.
void reportNoMemory(const RunContext& context, std::string_view path, bool announced) {
    if (context.options.verbose && !announced) {
        writeMessage(context.output.recording, {kOpeningMessage, path, "\n"});
    }
    writeMessage(context.output.recording, {kUnableToOpenMessage, path, "\n"});
}

// Opens the file at `path` (less one trailing comma) and makes it the innermost level of
// `chain`; false, after the message, when it cannot be scanned.
bool enterFile(RunContext& context, std::unique_ptr<IncludeLevel>& chain, std::string_view path) {
    const std::string_view sourcePath = withoutTrailingComma(path);
    std::unique_ptr<IncludeLevel> level(new (std::nothrow) IncludeLevel);
    if (level) {
        level->pathText = copyOfText(sourcePath);
    }
    if (!level || !level->pathText) {
        reportNoMemory(context, sourcePath, false);
        return false;
    }
    level->path = std::string_view(level->pathText.get(), sourcePath.size());
    level->fd = openSource(context, chain.get(), level->pathText.get(), level->id);
    if (level->fd == kNoFile) {
        return false;
    }
    if (!startReader(level->reader, level->fd, context.readBlockSize)) {
        closeFile(level->fd);
        reportNoMemory(context, sourcePath, true);
        return false;
    }
    ++context.counters.filesOpened;
    noteFileRead(context.filesRead, level->path);
    level->scan.displayName = displayNameOf(level->path, context.options.keepPath);
    level->outer = std::move(chain);
    chain = std::move(level);
    return true;
}

// Closes the innermost file of `chain` and goes back to the file that included it.
void leaveFile(const RunContext& context, std::unique_ptr<IncludeLevel>& chain) {
    if (chain->reader.readFailed) {
        writeMessage(context.output.recording, {kReadErrorMessage, chain->path, "\n"});
    }
    closeFile(chain->fd);
    chain = std::move(chain->outer);
}

// A group header goes out behind a line feed, a slash-star one in semicolon form.
void openGroup(RunContext& context, FileScan& scan, std::string_view piece, GroupStyle style) {
    scan.style = style;
    writeToSink(context.output, "\n");
    if (style == GroupStyle::kSlashStar) {
        writeToSink(context.output, ";");
        writeToSink(context.output, piece.substr(1));
    } else {
        writeToSink(context.output, piece);
    }
    ++context.counters.dtGroups;
    scan.explicitEnd = piece.size() > kExplicitEndAt && piece[kExplicitEndAt] == '+';
}

// Gives true for an $include statement, whose path goes to `includePath`.
bool applyOutsideRules(RunContext& context, FileScan& scan, std::string_view piece,
                       std::string_view& includePath) {
    if (startsWith(piece, kSemicolonHeader)) {
        openGroup(context, scan, piece, GroupStyle::kSemicolon);
    } else if (startsWith(piece, kSlashStarHeader)) {
        openGroup(context, scan, piece, GroupStyle::kSlashStar);
    } else if (!context.options.noIncludes && startsWith(piece, kIncludeMarker)) {
        includePath = includePathOf(piece);
        return true;
    }
    return false;
}

// Gives the body line of `piece` in the open group, or ends the group and gives false.
bool bodyLineOf(const FileScan& scan, std::string_view piece, std::string_view& bodyLine) {
    if (scan.explicitEnd) {
        bodyLine = piece;
        const auto endMarker = scan.style == GroupStyle::kSemicolon ? kSemicolonEnd : kSlashStarEnd;
        return !startsWith(piece, endMarker);
    }
    if (scan.style == GroupStyle::kSemicolon) {
        bodyLine = piece.substr(std::min<std::size_t>(1, piece.size()));
        return !piece.empty() && piece[0] == ';';
    }
    // Slash-star continuation: " * text"; the first character is not looked at, and "*/" ends.
    const bool continues =
        piece.size() >= 2 && piece[1] == '*' && (piece.size() < 3 || piece[2] != '/');
    bodyLine = continues ? piece.substr(2) : std::string_view{};
    return continues;
}

void applyGroupRules(RunContext& context, FileScan& scan, std::string_view piece) {
    std::string_view bodyLine;
    if (bodyLineOf(scan, piece, bodyLine)) {
        rewriteBodyLine(context, bodyLine, scan.displayName, scan.lineNumber);
    } else {
        scan.style = GroupStyle::kNone;
    }
}

// Scans the pieces of `level` up to its next $include statement, whose path it gives (a view
// into the reader's buffer, which stays put until the scan of this file goes on), or to the
// end of the file (false). Once the output has refused a write nothing read could reach it,
// so no further piece is read and the file ends there (false).
bool scanToInclude(RunContext& context, IncludeLevel& level, std::string_view& includePath) {
    const LeadBytes& lead =
        context.options.noIncludes ? kOutsideMarkersWithoutIncludes : kOutsideMarkers;
    SourceReader& reader = level.reader;
    FileScan& scan = level.scan;
    std::string_view piece;
    while (!context.output.writeFailed) {
        if (scan.style == GroupStyle::kNone) {
            scan.lineNumber += skipPieces(reader, lead);
        }
        if (!nextPiece(reader, piece)) {
            return false;
        }
        ++scan.lineNumber;
        if (scan.style != GroupStyle::kNone) {
            applyGroupRules(context, scan, piece);
        } else if (!piece.empty() && (piece[0] == ';' || piece[0] == '/' || piece[0] == '$') &&
                   applyOutsideRules(context, scan, piece, includePath)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Depth first without recursion: the innermost level is scanned up to its next $include,
// which opens a level inside it, or to its end, which closes it and goes back to the one
// outside. An $include counts once the scan of the file it names is over, opened or not.
void scanSourceFile(RunContext& context, std::string_view path) {
    std::unique_ptr<IncludeLevel> chain;
    if (!enterFile(context, chain, path)) {
        return;
    }
    while (chain) {
        std::string_view includePath;
        if (scanToInclude(context, *chain, includePath)) {
            if (!enterFile(context, chain, includePath)) {
                ++context.counters.includeStatements;
            }
            continue;
        }
        leaveFile(context, chain);
        if (chain) {
            ++context.counters.includeStatements;
        }
    }
}

}  // namespace kaldrex
