// SPDX-License-Identifier: MIT
// The scanner: one flat loop over the pieces of a file, a group state, and a recursive call
// for each $include. Hot: guarded by BM_ScanSourceFile and bench/run.
#include "extract/scan_source_file.h"

#include <algorithm>
#include <string>

#include "common/messages.h"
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
constexpr std::string_view kTooDeepMessage = "Skipping too deeply nested $include of ";
// Nested scans may use this share of the stack; the rest is for what was there before the
// first scan (arguments, environment) and for the calls a scan makes.
constexpr std::size_t kStackShareNumerator = 3;
constexpr std::size_t kStackShareDenominator = 4;
constexpr std::size_t kStackBudgetWithoutLimit = 256u << 20;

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

// The current frame's address tells how deep the stack is; it is only compared, never used.
std::uintptr_t stackPosition() {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an address as a number.
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

std::size_t stackUsed(const RunContext& context) {
    const std::uintptr_t here = stackPosition();
    return context.stackBase > here ? context.stackBase - here : 0;
}

void setStackBudget(RunContext& context) {
    const std::size_t limit = stackLimit();
    context.stackBase = stackPosition();
    context.stackBudget = limit == 0 ? kStackBudgetWithoutLimit
                                     : limit / kStackShareDenominator * kStackShareNumerator;
}

bool isOnIncludeChain(const RunContext& context, const FileId& id) {
    return std::find(context.includeChain.begin(), context.includeChain.end(), id) !=
           context.includeChain.end();
}

// Opens `path` for scanning, or reports why not and gives kNoFile. The output file is never
// read back into itself, and a file already on the include chain is not entered again.
int openSource(const RunContext& context, const std::string& path, FileId& id) {
    if (context.options.verbose) {
        writeMessage({kOpeningMessage, path, "\n"});
    }
    if (!context.includeChain.empty() && stackUsed(context) > context.stackBudget) {
        writeMessage({kTooDeepMessage, path, "\n"});
        return kNoFile;
    }
    const int fd = openForReading(path.c_str());
    const bool known = fd != kNoFile && fileIdOfDescriptor(fd, id);
    if (!known || (context.output.hasFileId && id == context.output.fileId)) {
        if (fd != kNoFile) {
            closeFile(fd);
        }
        writeMessage({kUnableToOpenMessage, path, "\n"});
        return kNoFile;
    }
    if (isOnIncludeChain(context, id)) {
        closeFile(fd);
        writeMessage({kRecursiveIncludeMessage, path, "\n"});
        return kNoFile;
    }
    return fd;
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

void followInclude(RunContext& context, std::string_view piece) {
    scanSourceFile(context, includePathOf(piece));
    ++context.counters.includeStatements;
}

void applyOutsideRules(RunContext& context, FileScan& scan, std::string_view piece) {
    if (startsWith(piece, kSemicolonHeader)) {
        openGroup(context, scan, piece, GroupStyle::kSemicolon);
    } else if (startsWith(piece, kSlashStarHeader)) {
        openGroup(context, scan, piece, GroupStyle::kSlashStar);
    } else if (!context.options.noIncludes && startsWith(piece, kIncludeMarker)) {
        followInclude(context, piece);
    }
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

void scanPieces(RunContext& context, SourceReader& reader, FileScan& scan) {
    const LeadBytes& lead =
        context.options.noIncludes ? kOutsideMarkersWithoutIncludes : kOutsideMarkers;
    std::string_view piece;
    for (;;) {
        if (scan.style == GroupStyle::kNone) {
            scan.lineNumber += skipPieces(reader, lead);
        }
        if (!nextPiece(reader, piece)) {
            break;
        }
        ++scan.lineNumber;
        if (scan.style != GroupStyle::kNone) {
            applyGroupRules(context, scan, piece);
        } else if (!piece.empty() && (piece[0] == ';' || piece[0] == '/' || piece[0] == '$')) {
            applyOutsideRules(context, scan, piece);
        }
    }
}

}  // namespace

void scanSourceFile(RunContext& context, std::string_view path) {
    if (context.includeChain.empty()) {
        setStackBudget(context);
    }
    const std::string sourcePath(withoutTrailingComma(path));
    FileId id;
    const int fd = openSource(context, sourcePath, id);
    if (fd == kNoFile) {
        return;
    }
    ++context.counters.filesOpened;
    context.includeChain.push_back(id);

    // Kept on the heap side of the frame: a chain of includes thousands deep recurses here.
    SourceReader reader;
    startReader(reader, fd, context.readBlockSize);
    FileScan scan;
    scan.displayName = displayNameOf(sourcePath, context.options.keepPath);
    scanPieces(context, reader, scan);

    if (reader.readFailed) {
        writeMessage({kReadErrorMessage, sourcePath, "\n"});
    }
    closeFile(fd);
    context.includeChain.pop_back();
}

}  // namespace kaldrex
