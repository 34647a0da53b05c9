// SPDX-License-Identifier: MIT
// Writing the dependency file: which names make and ninja can both be given, their escapes,
// the rules, and the file itself.
#include "driver/dependency_file.h"

#include <cstdlib>
#include <string_view>

#include "common/messages.h"
#include "common/plain_file_writer.h"
#include "driver/files_of_the_run.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

constexpr const char* kDependencyFileVariable = "KALDREX_DEPFILE";
constexpr const char* kTargetVariable = "KALDREX_DEPFILE_TARGET";
constexpr std::string_view kWriteErrorMessage = "Error writing dependency file ";
constexpr std::string_view kNoTargetMessage = "No target for dependency file ";
constexpr std::string_view kDependencyFileMessage = "Dependency file ";
constexpr std::string_view kCannotNameMessage = " cannot name ";
constexpr std::string_view kReplacesMessage = " is also the output or an input file.";

// Characters that end a name for ninja however they are escaped (it keeps a backslash in
// front of them), or that make takes for syntax it has no escape for: a recipe (;), order-
// only prerequisites (|), a variable (=), a pattern (%), a wildcard (* ? [), quotes and
// redirections that ninja does not read as part of a name.
constexpr std::string_view kUnnameable = "*?\"'&^<>;|`=%[";

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// What both readers drop backslashes before: there, a backslash written as it is would not
// stay one for both.
bool isEscapedByBackslash(char c) {
    return c == ' ' || c == '#' || c == ':' || c == '$';
}

// make's special targets (.PHONY, .SILENT, .IGNORE, ...): an empty rule for a file of that
// name would change how make runs the whole build.
bool looksLikeSpecialTarget(std::string_view name) {
    return name.size() >= 2 && name[0] == '.' &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", 1) == std::string_view::npos;
}

// Whether GNU make and ninja can both be given `name` so that each reads it back unchanged,
// as a prerequisite and as the target of its empty rule alike.
bool nameable(std::string_view name) {
    if (name.empty() || name.front() == '~' ||  // make's home directory
        name.back() == ')' ||                   // make's archive members, lib(member)
        name.back() == ':' ||                   // ninja takes it for the rule's colon
        looksLikeSpecialTarget(name)) {
        return false;
    }
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        if (isControl(c) || kUnnameable.find(c) != std::string_view::npos) {
            return false;
        }
        // A run of backslashes is kept by both only before an ordinary character.
        if (c == '\\' && (at + 1 == name.size() || isEscapedByBackslash(name[at + 1]))) {
            return false;
        }
    }
    return true;
}

// The escapes both readers share, for a name that is nameable(): a backslash before a blank,
// '#' or ':', and "$$" for '$'. No backslash stands right before one of them.
void putName(PlainFileWriter& writer, std::string_view name) {
    for (const char c : name) {
        if (c == ' ' || c == '#' || c == ':') {
            putByte(writer, '\\');
        } else if (c == '$') {
            putByte(writer, '$');
        }
        putByte(writer, c);
    }
}

// The prerequisites: every file listed, less the output itself (a run may have tried it as
// an input), which would be a cycle.
using Listing = FilesOfTheRun;

bool listed(const Listing& listing, std::size_t index) {
    return !fileReadAt(listing.files, index).empty() && !isTheOutput(listing, index);
}

void putRules(PlainFileWriter& writer, const Listing& listing) {
    putName(writer, listing.target);
    putByte(writer, ':');
    for (std::size_t index = 0; index < listing.files.count; ++index) {
        if (listed(listing, index)) {
            putByte(writer, ' ');
            putName(writer, fileReadAt(listing.files, index));
        }
    }
    putByte(writer, '\n');
    // A rule without prerequisites or recipe for each file, so that make takes a file that
    // has since gone, or has not come yet, as changed instead of stopping for want of a rule.
    for (std::size_t index = 0; index < listing.files.count; ++index) {
        if (listed(listing, index)) {
            putName(writer, fileReadAt(listing.files, index));
            putByte(writer, ':');
            putByte(writer, '\n');
        }
    }
    flushPlainFile(writer);
}

// The first name of the rules that make or ninja could not be given, or an empty view.
std::string_view firstUnnameable(const Listing& listing) {
    if (!nameable(listing.target)) {
        return listing.target;
    }
    for (std::size_t index = 0; index < listing.files.count; ++index) {
        if (listed(listing, index) && !nameable(fileReadAt(listing.files, index))) {
            return fileReadAt(listing.files, index);
        }
    }
    return {};
}

}  // namespace

bool requestDependencyFile(const RunOptions& options, DependencyFileRequest& request) {
    const char* value = std::getenv(kDependencyFileVariable);
    if (value == nullptr || *value == '\0') {
        return true;
    }
    request.wanted = true;
    const char* target = std::getenv(kTargetVariable);
    if (target != nullptr && *target != '\0') {
        request.path = value;
        request.target = target;
        return true;
    }
    const std::string_view words(value);
    const std::size_t blank = words.find(' ');
    request.path = words.substr(0, blank);
    if (blank != std::string_view::npos) {
        request.target = words.substr(blank + 1);
    }
    if (request.target.empty()) {
        request.target = options.outputPath;
    }
    if (request.target.empty()) {
        writeMessage({kNoTargetMessage, request.path, "\n"});
        return false;
    }
    return true;
}

bool writeDependencyFile(const DependencyFileRequest& request, const RunContext& context) {
    const Listing listing{context.filesRead, request.target, context.hasOutputId, context.outputId};
    if (replacesAFileOfTheRun(request.path, listing)) {
        writeMessage({kDependencyFileMessage, request.path, kReplacesMessage, "\n"});
        return false;
    }
    const std::string_view unnameable = firstUnnameable(listing);
    if (!unnameable.empty()) {
        writeMessage({kDependencyFileMessage, request.path, kCannotNameMessage, unnameable, "\n"});
        return false;
    }
    PlainFileWriter writer;
    if (!context.filesRead.incomplete && startPlainFile(writer)) {
        writer.fd = openForReplacing(request.path.c_str());
    }
    bool written = writer.fd != kNoFile;
    if (written) {
        putRules(writer, listing);
        if (writer.writeFailed) {
            // Half a rule could stop make; an empty file is no rules at all.
            static_cast<void>(emptyRegularFile(writer.fd));
        }
        written = closeFile(writer.fd) && !writer.writeFailed;
    }
    if (!written) {
        writeMessage({kWriteErrorMessage, request.path, "\n"});
    }
    return written;
}

}  // namespace kaldrex
