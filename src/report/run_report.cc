// SPDX-License-Identifier: MIT
// Gathers the side files' view of a run from its output and its events.
#include "report/run_report.h"

#include "common/nothrow_memory.h"
#include "common/scan_hooks.h"
#include "extract/markup.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

RunReport& reportOf(void* owner) {
    return *static_cast<RunReport*>(owner);
}

// Hot with side files asked for: called for every buffer the sink writes. A copy of an
// output of 60 MB took the committer longer than its scan at eight threads (bench/run,
// tree), so a replaced output file is only counted here and read back at the end.
void keepOutput(void* owner, std::string_view text) {
    RunReport& report = reportOf(owner);
    report.outputBytes += text.size();
    if (!report.outputMapped) {
        appendBytes(report.output, text);
    }
}

// Where the output stands now: what has left the sink and what waits in its buffer.
std::size_t outputPosition(const RunReport& report) {
    return report.outputBytes + report.sink->used;
}

// Reads the first `size` bytes of `fd` into the report, for a file system that maps no files.
bool readOutputFile(RunReport& report, int fd, std::size_t size) {
    report.outputRead = allocateBytes(size);
    if (!report.outputRead) {
        return false;
    }
    std::size_t got = 0;
    while (got < size) {
        const std::ptrdiff_t read = readSome(fd, report.outputRead.get() + got, size - got);
        if (read <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(read);
    }
    report.outputText = {report.outputRead.get(), size};
    return true;
}

// Maps the output file as the run wrote it, or reads it where it cannot be mapped; false
// when it cannot be read, or is no longer as long.
bool mapOutputFile(RunReport& report, const RunContext& context) {
    if (report.outputBytes == 0) {
        return true;
    }
    FileFacts facts;
    const int fd = openForReading(context.options.outputPath.data(), facts);
    if (fd == kNoFile) {
        return false;
    }
    bool read = false;
    if (facts.isRegular && facts.size >= report.outputBytes) {
        const char* const bytes = mapForReading(fd, report.outputBytes);
        report.outputInMapping = bytes != nullptr;
        if (bytes != nullptr) {
            report.outputText = {bytes, report.outputBytes};
        }
        read = bytes != nullptr || readOutputFile(report, fd, report.outputBytes);
    }
    static_cast<void>(closeFile(fd));
    return read;
}

TextRange keepText(RunReport& report, std::string_view text) {
    const TextRange range{report.texts.count, text.size()};
    appendBytes(report.texts, text);
    return range;
}

void noteFileOpened(RunReport& report) {
    append(report.openFiles, static_cast<std::uint32_t>(report.files.count));
    append(report.files, ReportFile{report.namedPath});
}

void noteGroup(RunReport& report, const ScanNote& note) {
    if (report.openFiles.count == 0) {
        report.lostEvent = true;
        return;
    }
    const ReportGroup group{outputPosition(report), note.lineNumber,
                            report.openFiles.items[report.openFiles.count - 1],
                            static_cast<std::uint32_t>(report.openFiles.count)};
    append(report.groups, group);
}

void noteStampAt(RunReport& report, const ScanNote& note) {
    if (report.groups.count == 0) {
        report.lostEvent = true;
        return;
    }
    const ReportStamp stamp{outputPosition(report) + note.column, note.lineNumber,
                            static_cast<std::uint32_t>(report.groups.count - 1)};
    append(report.stamps, stamp);
}

// A file not opened or not entered for an $include stands at that $include, in the file
// open around it: a scan of an included file on its own may not know where that is.
void noteProblemMet(RunReport& report, const ScanNote& note) {
    const bool atInclude =
        note.kind == ProblemKind::kNotOpened || note.kind == ProblemKind::kRecursive;
    // A file whose first read failed has no line of its own to stand at: it stands at the
    // $include that opened it, in the file below it, as one that could not be opened does.
    const bool readNothing = note.kind == ProblemKind::kReadFailed && note.lineNumber == 0;
    const std::size_t below = readNothing ? 2 : 1;
    TextRange site = keepText(report, note.site);
    std::uint32_t lineNumber = note.lineNumber;
    if ((atInclude || readNothing) && lineNumber == 0 && report.openFiles.count >= below) {
        const ReportFile& includer =
            report.files.items[report.openFiles.items[report.openFiles.count - below]];
        // The display name is a tail of the path, which the texts hold already.
        const std::string_view name = displayNameOf(textOf(report, includer.path), report.keepPath);
        site = {static_cast<std::size_t>(name.data() - report.texts.items.get()), name.size()};
        lineNumber = report.includeLine;
    }
    const TextRange text = keepText(report, note.text);
    append(report.problems, ReportProblem{note.kind, lineNumber, site, text});
}

void takeEvent(void* owner, ScanEvent event, std::string_view payload) {
    RunReport& report = reportOf(owner);
    ScanNote note;
    const bool isNote = event == ScanEvent::kGroupAt || event == ScanEvent::kStamp ||
                        event == ScanEvent::kProblem || event == ScanEvent::kIncludeAt;
    if (isNote && !readScanNote(event, payload, note)) {
        report.lostEvent = true;
        return;
    }
    switch (event) {
        case ScanEvent::kFileNamed:
            report.namedPath = keepText(report, payload);
            break;
        case ScanEvent::kFileOpened:
            noteFileOpened(report);
            break;
        case ScanEvent::kFileLeft:
            if (report.openFiles.count > 0) {
                --report.openFiles.count;
            }
            break;
        case ScanEvent::kGroupAt:
            noteGroup(report, note);
            break;
        case ScanEvent::kStamp:
            noteStampAt(report, note);
            break;
        case ScanEvent::kProblem:
            noteProblemMet(report, note);
            break;
        case ScanEvent::kIncludeAt:
            report.includeLine = note.lineNumber;
            break;
        case ScanEvent::kIncludeNotEntered:
        case ScanEvent::kGroup:
        case ScanEvent::kFileNotOpened:
        case ScanEvent::kWarning:
            break;
    }
}

}  // namespace

void startRunReport(RunReport& report, RunContext& context) {
    report.sink = &context.output;
    report.outputMapped = !context.options.outputPath.empty() && !context.options.append &&
                          isRegularFile(context.output.fd);
    report.keepPath = context.options.keepPath;
    context.output.copy = OutputCopy{&report, keepOutput};
    context.eventTap = EventTap{&report, takeEvent};
}

void finishRunReport(RunReport& report, const RunContext& context) {
    if (!report.outputMapped) {
        report.outputText = bytesOf(report.output, 0, report.output.count);
        return;
    }
    report.outputLost = !mapOutputFile(report, context);
}

void endRunReport(RunReport& report) {
    if (report.outputInMapping) {
        unmapBytes(report.outputText.data(), report.outputText.size());
        report.outputInMapping = false;
    }
    report.outputText = {};
    report.outputRead.reset();
}

bool reportIsWhole(const RunReport& report) {
    return !report.lostEvent && !report.outputLost && !report.output.full && !report.texts.full &&
           !report.files.full && !report.groups.full && !report.stamps.full &&
           !report.problems.full && !report.openFiles.full;
}

std::string_view groupDisplayName(const RunReport& report, const ReportGroup& group) {
    return displayNameOf(textOf(report, report.files.items[group.file].path), report.keepPath);
}

std::string_view outputOfGroup(const RunReport& report, std::size_t index) {
    const std::size_t begin = report.groups.items[index].outputAt;
    const std::size_t end = index + 1 < report.groups.count
                                ? report.groups.items[index + 1].outputAt
                                : report.outputText.size();
    return report.outputText.substr(begin, end - begin);
}

}  // namespace kaldrex
