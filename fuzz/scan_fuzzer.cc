// SPDX-License-Identifier: MIT
// Fuzzes the reader and the scanner on files whose bytes are all fuzzed: CR LF pairs and
// Ctrl-Z at block edges, long lines, NULs, and $include lines naming the other files and
// themselves. Each input is scanned twice, with a small fuzzed read block and with the
// default one; output and counters must not depend on where the blocks end, and must be
// those of the plain reference model.
//
// Input: a byte choosing the read block, a byte of options, then up to four files separated
// by "####", named as kFileNames gives. The scan starts at the first.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_sink.h"
#include "common/run_context.h"
#include "extract/scan_source_file.h"
#include "support/collected_output.h"
#include "support/reference_model.h"

namespace {

constexpr std::size_t kFiles = 4;
// Names with a drive colon, a backslash and a trailing comma, for display names and the
// comma rule ("$include f3,," opens "f3,").
constexpr std::string_view kFileNames[kFiles] = {"f0", "c:f1", "d\\f2", "f3,"};
constexpr std::string_view kSeparator = "####";
// A file included twice at places that do not nest is scanned twice, so fan-out multiplies
// through the files; this keeps one input's work small.
constexpr std::size_t kMostIncludes = 12;

std::size_t blockSizeOf(std::uint8_t choice) {
    return choice < 128 ? 1u + choice : 8u * choice;
}

std::size_t countOf(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// An include may only name a file of the scratch directory: never a device that never ends.
bool includesStayHere(std::string_view text) {
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        if (line.find("$include") != std::string_view::npos &&
            line.find('/') != std::string_view::npos) {
            return false;
        }
        lineStart = lineEnd + 1;
    }
    return true;
}

void writeFile(const std::string& name, std::string_view bytes) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    ::close(fd);
}

struct ScanResult {
    std::string output;
    kaldrex::RunCounters counters;
};

ScanResult scan(std::size_t blockSize, std::uint8_t options) {
    ScanResult result;
    kaldrex::RunContext context;
    context.readBlockSize = blockSize;
    context.options.keepPath = (options & 1) != 0;
    context.options.noIncludes = (options & 2) != 0;
    context.options.verbose = (options & 4) != 0;
    kaldrex::CollectedOutput collected;
    kaldrex::collectInto(context.output, collected);
    kaldrex::scanSourceFile(context, "f0");
    result.output = kaldrex::collectedText(context.output, collected);
    result.counters = context.counters;
    return result;
}

std::string scratchDir;

void removeScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(scratchDir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char scratch[] = "/tmp/kaldrex-scan-fuzz-XXXXXX";
    if (::mkdtemp(scratch) == nullptr || ::chdir(scratch) != 0) {
        std::abort();
    }
    scratchDir = scratch;
    std::atexit(removeScratchDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string_view contents(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (countOf(contents, "$include") > kMostIncludes || !includesStayHere(contents)) {
        return 0;
    }
    std::vector<std::string_view> files;
    std::size_t from = 0;
    while (files.size() + 1 < kFiles) {
        const std::size_t separator = contents.find(kSeparator, from);
        if (separator == std::string_view::npos) {
            break;
        }
        files.push_back(contents.substr(from, separator - from));
        from = separator + kSeparator.size();
    }
    files.push_back(contents.substr(from));
    for (std::size_t index = 0; index < kFiles; ++index) {
        const std::string name(kFileNames[index]);
        if (index < files.size()) {
            writeFile(name, files[index]);
        } else {
            ::unlink(name.c_str());
        }
    }

    const ScanResult small = scan(blockSizeOf(data[0]), data[1]);
    const ScanResult whole = scan(kaldrex::kDefaultBlockSize, data[1]);
    if (small.output != whole.output || small.counters.filesOpened != whole.counters.filesOpened ||
        small.counters.includeStatements != whole.counters.includeStatements ||
        small.counters.dtGroups != whole.counters.dtGroups) {
        std::abort();
    }
    kaldrex::reference::Run reference;
    for (std::size_t index = 0; index < files.size(); ++index) {
        reference.files[std::string(kFileNames[index])] = std::string(files[index]);
    }
    reference.keepPath = (data[1] & 1) != 0;
    reference.noIncludes = (data[1] & 2) != 0;
    kaldrex::reference::scanFile(reference, "f0");
    if (whole.output != kaldrex::reference::withCrLf(reference.output) ||
        whole.counters.filesOpened != reference.filesOpened ||
        whole.counters.includeStatements != reference.includeStatements ||
        whole.counters.dtGroups != reference.dtGroups) {
        std::abort();
    }
    return 0;
}
