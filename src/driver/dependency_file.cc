// SPDX-License-Identifier: MIT
// Writing the dependency file: make's escapes, the rules, and the one write of the file.
#include "driver/dependency_file.h"

#include "common/messages.h"
#include "common/platform.h"

namespace kaldrex {
namespace {

constexpr std::string_view kWriteErrorMessage = "Error writing dependency file ";

// GNU make's escapes: a blank, tab or '#' gets a backslash, and the backslashes right before
// it are doubled so that they stay backslashes; "$" is "$$". Backslashes that end a path are
// doubled too, or they would escape the blank, colon or line end that follows.
void appendForMake(std::string& text, std::string_view path) {
    std::size_t backslashes = 0;
    for (const char c : path) {
        if (c == ' ' || c == '\t' || c == '#') {
            text.append(backslashes + 1, '\\');
        } else if (c == '$') {
            text.push_back('$');
        }
        text.push_back(c);
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    text.append(backslashes, '\\');
}

bool holdsLineBreak(std::string_view path) {
    return path.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

DependencyFileRequest dependencyFileRequest(const char* value, const RunOptions& options) {
    DependencyFileRequest request;
    if (value == nullptr || *value == '\0') {
        return request;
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
    return request;
}

bool dependencyRules(std::string_view target, const std::vector<std::string>& prerequisites,
                     std::string& text) {
    if (holdsLineBreak(target)) {
        return false;
    }
    appendForMake(text, target);
    text += ':';
    for (const std::string& path : prerequisites) {
        if (holdsLineBreak(path)) {
            return false;
        }
        text += ' ';
        appendForMake(text, path);
    }
    text += '\n';
    // A rule without prerequisites or recipe for each file, so that make takes a file that
    // has since gone as changed instead of stopping for want of a rule to make it.
    for (const std::string& path : prerequisites) {
        appendForMake(text, path);
        text += ":\n";
    }
    return true;
}

bool writeDependencyFile(const DependencyFileRequest& request, const FilesRead& files) {
    std::string text;
    bool written = dependencyRules(request.target, files.paths, text);
    const int fd = written ? openForReplacing(request.path.c_str()) : kNoFile;
    written = fd != kNoFile && writeAll(fd, text.data(), text.size());
    if (fd != kNoFile) {
        if (!written) {
            // Half a rule could stop make; an empty file is no rules at all.
            static_cast<void>(emptyRegularFile(fd));
        }
        written = closeFile(fd) && written;
    }
    if (!written) {
        writeMessage({kWriteErrorMessage, request.path, "\n"});
    }
    return written;
}

}  // namespace kaldrex
