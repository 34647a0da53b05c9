// SPDX-License-Identifier: MIT
// The run driver: banner, options, output, the loop over the inputs, summary, exit status.
#include "driver/run_tool.h"

#include <cstdlib>

#include "common/decimal.h"
#include "common/messages.h"
#include "common/output_sink.h"
#include "common/run_context.h"
#include "driver/banner.h"
#include "driver/dependency_file.h"
#include "driver/environment_switches.h"
#include "driver/option_scan.h"
#include "driver/output_opening.h"
#include "driver/side_files.h"
#include "parallel/parallel_scan.h"
#include "parallel/thread_count.h"
#include "platform/platform.h"
#include "report/run_report.h"

namespace kaldrex {
namespace {

void printSummary(const RunCounters& counters) {
    writeMessage({decimal(counters.filesOpened).text(), " files opened successfully\n"});
    writeMessage({decimal(counters.includeStatements).text(), " $include statements processed\n"});
    writeMessage({decimal(counters.dtGroups).text(), " DT groups processed\n"});
}

// Only a count of 1 takes the singular, so 0 gives "0 files". The nouns passed in begin with a
// space because they are joined straight onto the number.
std::string_view nounFor(std::uint32_t count, std::string_view singular, std::string_view plural) {
    return count == 1 ? singular : plural;
}

// Whether a strict run fails: a file could not be opened, or a warning was given while
// warnings were on. Then it says how many, as the last line of the run.
bool strictRunFails(const RunOptions& options, const RunCounters& counters) {
    // Warnings count only while they are switched on: with 0 unopened files and 3 warnings but
    // warnings off, the run does not fail.
    const bool fails = counters.unopenedFiles > 0 || (options.warnings && counters.warnings > 0);
    if (!options.strict || !fails) {
        return false;
    }
    const Decimal files = decimal(counters.unopenedFiles);
    const std::string_view filesNoun = nounFor(counters.unopenedFiles, " file", " files");
    // With warnings off, only unopened files can have brought the run here, so the message leaves
    // the warning count out.
    if (!options.warnings) {
        writeMessage({"KALDREX_STRICT: ", files.text(), filesNoun, " could not be opened\n"});
        return true;
    }
    // Either count may be 0 here, but not both: one warning alone gives "0 files could not be
    // opened, 1 warning".
    const Decimal warnings = decimal(counters.warnings);
    writeMessage({"KALDREX_STRICT: ", files.text(), filesNoun, " could not be opened, ",
                  warnings.text(), nounFor(counters.warnings, " warning", " warnings"), "\n"});
    return true;
}

void reportWriteFailure(const RunOptions& options) {
    if (options.outputPath.empty()) {
        writeMessage({"Error writing standard output\n"});
    } else {
        writeMessage({"Error writing output file ", options.outputPath, "\n"});
    }
}

}  // namespace

int runTool(std::span<char*> words) {
    // Comes before anything is opened, since a new file takes the lowest free descriptor and could
    // otherwise land on a standard one.
    openMissingStandardDescriptors();
    surviveRefusedWrites();
    const DiagnosticSwitches switches = readDiagnosticSwitches();
    if (!isOn(switches.quiet)) {
        printBanner();
    }
    // A value that means nothing ends the run before anything is read or opened.
    if (!refuseUnknownSwitches(switches)) {
        return kExitFailure;
    }
    const char* const jobs = std::getenv("KALDREX_JOBS");
    reportUnusableJobs(jobs);
    // Word 0 is the program name, so one word means no arguments. A switch refused above gives 8
    // even then.
    if (words.size() <= 1) {
        printUsage();
        return kExitUsage;
    }
    RunContext context;
    // The switches go in first, so whatever scanOptions sets in the same options comes after them.
    applyDiagnosticSwitches(switches, context.options);
    std::size_t firstInput = 0;
    if (!scanOptions(words, context.options, firstInput)) {
        return kExitFailure;
    }
    // The inputs run from firstInput to the end: of five words with firstInput 3, the last two.
    const std::span<char*> inputPaths = words.subspan(firstInput);
    // This check and the two requests below come before openOutput, so a refused run has not
    // touched its output.
    if (outputIsAnInput(context.options, inputPaths)) {
        writeMessage({"Output file ", context.options.outputPath, " is also an input file.\n"});
        return kExitFailure;
    }
    DependencyFileRequest dependencies;
    if (!requestDependencyFile(context.options, dependencies)) {
        return kExitFailure;
    }
    SideFileRequests sideFiles;
    if (!requestSideFiles(sideFiles)) {
        return kExitFailure;
    }
    // The side files need this list too, even without a dependency file: writeSideFiles refuses a
    // path that is among the files read. It must be set before the scan.
    context.filesRead.wanted = dependencies.wanted || wantsSideFiles(sideFiles);
    context.options.sideFiles = wantsSideFiles(sideFiles);
    if (!openOutput(context)) {
        return kExitFailure;
    }
    RunReport report;
    if (context.options.sideFiles) {
        startRunReport(report, context);
    }
    const EnvironmentSwitch engineReport{"KALDREX_ENGINE_REPORT",
                                         std::getenv("KALDREX_ENGINE_REPORT")};
    const unsigned threads = scanThreadCount(jobs);
    scanInputs(context, inputPaths, threads, !threadCountAsked(jobs), isOn(engineReport));
    closeSink(context.output);
    // Tested after the close, so that a failure recorded while closing counts as well. The run
    // goes on from here, and the exit status is settled at the end.
    if (context.output.writeFailed) {
        reportWriteFailure(context.options);
    }
    if (context.options.sideFiles) {
        finishRunReport(report, context);
    }
    const bool dependenciesWritten =
        !dependencies.wanted || writeDependencyFile(dependencies, context);
    // A run whose output failed leaves the old side files as they were.
    const bool sideFilesWritten = !context.options.sideFiles || context.output.writeFailed ||
                                  writeSideFiles(sideFiles, report, threads, context);
    // Must follow writeSideFiles, which still reads the report.
    endRunReport(report);
    if (context.options.verbose) {
        printSummary(context.counters);
    }
    // Called ahead of the failure test so that its message appears either way, but status 8 wins
    // over 1 when both apply.
    const bool strictFailed = strictRunFails(context.options, context.counters);
    if (context.output.writeFailed || !dependenciesWritten || !sideFilesWritten) {
        return kExitFailure;
    }
    return strictFailed ? kExitStrict : kExitSuccess;
}

}  // namespace kaldrex
