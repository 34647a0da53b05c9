// SPDX-License-Identifier: MIT
// Writes and counts the warnings of a scan, in the form the run asks for.
#include "extract/scan_warnings.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "common/decimal.h"
#include "common/messages.h"
#include "common/nothrow_memory.h"
#include "common/scan_notes.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

// Most parts of a warning line: the file's name in three, the line number between two,
// the text, the line feed.
constexpr std::size_t kLineParts = 3 + 3 + kWarningParts + 1;
// Room on the stack for a workflow line of a path of ordinary length, escapes included.
constexpr std::size_t kLineRoom = 1024;

// The name a warning gives its file, in parts: KALDREX_WARNING_DIRECTORY and a separator in
// front of a relative name, when it is set.
std::array<std::string_view, 3> warningNameOf(const RunOptions& options, std::string_view name) {
    const std::string_view directory = options.warningDirectory;
    if (directory.empty() || isAbsolutePath(name)) {
        return {"", "", name};
    }
    const bool endsInSeparator = directory.back() == '/' || directory.back() == '\\';
    return {directory, endsInSeparator ? "" : "/", name};
}

// Appends `text` to `line` at `size` with what a workflow command must not hold escaped:
// '%', CR and LF, and in a property also ':' and ','.
void appendEscaped(char* line, std::size_t& size, std::string_view text, bool isProperty) {
    for (const char c : text) {
        const char* escape = nullptr;
        if (c == '%') {
            escape = "%25";
        } else if (c == '\r') {
            escape = "%0D";
        } else if (c == '\n') {
            escape = "%0A";
        } else if (isProperty && c == ':') {
            escape = "%3A";
        } else if (isProperty && c == ',') {
            escape = "%2C";
        }
        if (escape == nullptr) {
            line[size++] = c;
        } else {
            std::copy_n(escape, 3, line + size);
            size += 3;
        }
    }
}

// "::warning file=FILE,line=LINE::TEXT", as a workflow log takes it. False when there was
// no memory to build it.
bool writeWorkflowWarning(const RunContext& context, std::span<const std::string_view> name,
                          std::string_view line, std::span<const std::string_view> text) {
    std::size_t room = 32 + line.size();
    for (const std::string_view part : name) {
        room += 3 * part.size();
    }
    for (const std::string_view part : text) {
        room += 3 * part.size();
    }
    char local[kLineRoom] = {};
    std::unique_ptr<char[]> onHeap;
    char* built = local;
    if (room > sizeof local) {
        onHeap = allocateBytes(room);
        built = onHeap.get();
    }
    if (built == nullptr) {
        return false;
    }
    std::size_t size = 0;
    appendEscaped(built, size, "::warning file=", false);
    for (const std::string_view part : name) {
        appendEscaped(built, size, part, true);
    }
    appendEscaped(built, size, ",line=", false);
    appendEscaped(built, size, line, false);
    appendEscaped(built, size, "::", false);
    for (const std::string_view part : text) {
        appendEscaped(built, size, part, false);
    }
    const std::array<std::string_view, 2> parts = {std::string_view(built, size), "\n"};
    writeMessageInPlatformLines(context.hooks, parts);
    return true;
}

}  // namespace

void warnAt(RunContext& context, std::string_view warningName, std::uint32_t lineNumber,
            std::initializer_list<std::string_view> text) {
    if (!context.options.warnings) {
        return;
    }
    countScanEvent(context, ScanEvent::kWarning);
    const Decimal line = decimal(lineNumber);
    const std::array<std::string_view, 3> name = warningNameOf(context.options, warningName);
    const std::span<const std::string_view> textParts(text.begin(),
                                                      std::min(text.size(), kWarningParts));
    if (context.options.sideFiles) {
        noteProblem(context, ProblemKind::kWarning, warningName, lineNumber, textParts);
    }
    const bool msvc = context.options.warningFormat == WarningFormat::kMsvc;
    if (context.options.warningFormat == WarningFormat::kGithub &&
        writeWorkflowWarning(context, name, line.text(), textParts)) {
        return;
    }
    std::array<std::string_view, kLineParts> parts = {
        name[0],          name[1],     name[2],
        msvc ? "(" : ":", line.text(), msvc ? "): warning: " : ": warning: "};
    std::copy(textParts.begin(), textParts.end(), parts.begin() + 6);
    parts[6 + textParts.size()] = "\n";
    writeMessageInPlatformLines(
        context.hooks, std::span<const std::string_view>(parts.data(), 7 + textParts.size()));
}

}  // namespace kaldrex
