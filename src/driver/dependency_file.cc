// SPDX-License-Identifier: MIT
// Writing the dependency file: make's escapes, the rules, and the file itself.
#include "driver/dependency_file.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/messages.h"
#include "common/nothrow_memory.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

constexpr const char* kDependencyFileVariable = "KALDREX_DEPFILE";
constexpr std::string_view kWriteErrorMessage = "Error writing dependency file ";
constexpr std::string_view kNoTargetMessage = "No target for dependency file ";
constexpr std::size_t kRulesBufferSize = std::size_t{64} * 1024;

// The rules go out through a buffer of their own: plain bytes, no CR LF, sticky failure.
struct RulesWriter {
    int fd = kNoFile;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    bool writeFailed = false;
};

void flushRules(RulesWriter& writer) {
    if (!writer.writeFailed && writer.used > 0) {
        writer.writeFailed = !writeAll(writer.fd, writer.buffer.get(), writer.used);
    }
    writer.used = 0;
}

void put(RulesWriter& writer, char c) {
    if (writer.used == kRulesBufferSize) {
        flushRules(writer);
    }
    writer.buffer[writer.used++] = c;
}

void put(RulesWriter& writer, std::string_view text) {
    for (const char c : text) {
        put(writer, c);
    }
}

// GNU make's escapes: a blank, tab or '#' gets a backslash, and the backslashes right before
// it are doubled so that they stay backslashes; "$" is "$$". Backslashes that end a path are
// doubled too, or they would escape the blank, colon or line end that follows.
void putForMake(RulesWriter& writer, std::string_view path) {
    std::size_t backslashes = 0;
    for (const char c : path) {
        if (c == ' ' || c == '\t' || c == '#') {
            for (std::size_t n = 0; n <= backslashes; ++n) {
                put(writer, '\\');
            }
        } else if (c == '$') {
            put(writer, '$');
        }
        put(writer, c);
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    for (std::size_t n = 0; n < backslashes; ++n) {
        put(writer, '\\');
    }
}

void putRules(RulesWriter& writer, std::string_view target, const FilesRead& files) {
    putForMake(writer, target);
    put(writer, ':');
    for (std::size_t index = 0; index < files.count; ++index) {
        put(writer, ' ');
        putForMake(writer, fileReadAt(files, index));
    }
    put(writer, '\n');
    // A rule without prerequisites or recipe for each file, so that make takes a file that
    // has since gone as changed instead of stopping for want of a rule to make it.
    for (std::size_t index = 0; index < files.count; ++index) {
        putForMake(writer, fileReadAt(files, index));
        put(writer, ":\n");
    }
    flushRules(writer);
}

bool holdsLineBreak(std::string_view path) {
    return path.find_first_of("\r\n") != std::string_view::npos;
}

// Whether make could be given every path of the rules.
bool expressible(std::string_view target, const FilesRead& files) {
    if (files.incomplete || holdsLineBreak(target)) {
        return false;
    }
    for (std::size_t index = 0; index < files.count; ++index) {
        if (holdsLineBreak(fileReadAt(files, index))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool requestDependencyFile(const RunOptions& options, DependencyFileRequest& request) {
    const char* value = std::getenv(kDependencyFileVariable);
    if (value == nullptr || *value == '\0') {
        return true;
    }
    request.wanted = true;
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

bool writeDependencyFile(const DependencyFileRequest& request, const FilesRead& files) {
    RulesWriter writer;
    if (expressible(request.target, files)) {
        writer.buffer = allocateBytes(kRulesBufferSize);
    }
    if (writer.buffer) {
        writer.fd = openForReplacing(request.path.c_str());
    }
    bool written = writer.fd != kNoFile;
    if (written) {
        putRules(writer, request.target, files);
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
