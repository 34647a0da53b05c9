// SPDX-License-Identifier: MIT
// Reads the on/off switches of the environment and the form of warnings.
#include "driver/environment_switches.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "common/messages.h"

namespace kaldrex {
namespace {

// Turns environment text into settings in two stages: readDiagnosticSwitches captures names and
// value pointers without judging them, and the other functions interpret them through one shared
// case-folding comparison. Call refuseUnknownSwitches before applyDiagnosticSwitches, because
// applying reports nothing: an unknown switch then counts as off and an unknown format as gnu. The
// job count is checked separately, with a message but no refusal.
constexpr std::array<std::string_view, 4> kOnValues = {"1", "yes", "true", "on"};
constexpr std::array<std::string_view, 4> kOffValues = {"0", "no", "false", "off"};
constexpr std::string_view kSwitchValues =
    ": the value must be 1, yes, true or on, or 0, no, false or off\n";
constexpr std::string_view kFormatValues = ": the value must be gnu, msvc or github\n";

struct NamedFormat {
    std::string_view name;
    WarningFormat format;
};
constexpr std::array<NamedFormat, 3> kWarningFormats = {{
    {"gnu", WarningFormat::kGnu},
    {"msvc", WarningFormat::kMsvc},
    {"github", WarningFormat::kGithub},
}};

EnvironmentSwitch readSwitch(const char* name) {
    // The pointer from getenv is kept, not copied, so a later change to the environment may
    // invalidate the value.
    return {name, std::getenv(name)};
}

// Case is folded for the letters a to z only, as the option scan folds them.
bool sameIgnoringCase(std::string_view given, std::string_view lowerCase) {
    if (given.size() != lowerCase.size()) {
        return false;
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        const char c = given[i];
        const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        // Only the given side is folded, so a table entry containing a capital letter could never
        // match.
        if (folded != lowerCase[i]) {
            return false;
        }
    }
    return true;
}

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& spellings) {
    return std::ranges::any_of(
        spellings, [&](std::string_view spelling) { return sameIgnoringCase(value, spelling); });
}

bool isUnset(const EnvironmentSwitch& setting) {
    // The null test must come first, since the second test reads through the pointer.
    return setting.value == nullptr || *setting.value == '\0';
}

// Gives the opposite of `unknown`, so true means no objection. The value goes into the message
// without a null test; that holds because the callers' checks never count an unset switch as
// unknown.
bool refuseIf(bool unknown, const EnvironmentSwitch& setting, std::string_view values) {
    if (unknown) {
        writeMessage({setting.name, "=", setting.value, values});
    }
    return !unknown;
}

}  // namespace

bool isOn(const EnvironmentSwitch& setting) {
    // The unset test also keeps a null pointer from being converted to a string_view.
    return !isUnset(setting) && isOneOf(setting.value, kOnValues);
}

bool isUnknown(const EnvironmentSwitch& setting) {
    return !isUnset(setting) && !isOneOf(setting.value, kOnValues) &&
           !isOneOf(setting.value, kOffValues);
}

bool warningFormatOf(const EnvironmentSwitch& setting, WarningFormat& format) {
    // Set before any return, so the caller has a usable format even when the result is false.
    format = WarningFormat::kGnu;
    if (isUnset(setting)) {
        return true;
    }
    for (const NamedFormat& named : kWarningFormats) {
        if (sameIgnoringCase(setting.value, named.name)) {
            format = named.format;
            return true;
        }
    }
    return false;
}

DiagnosticSwitches readDiagnosticSwitches() {
    return {readSwitch("KALDREX_WARNINGS"), readSwitch("KALDREX_STRICT"),
            readSwitch("KALDREX_QUIET"), readSwitch("KALDREX_WARNING_FORMAT"),
            readSwitch("KALDREX_WARNING_DIRECTORY")};
}

bool refuseUnknownSwitches(const DiagnosticSwitches& switches) {
    WarningFormat format = WarningFormat::kGnu;
    bool known = refuseIf(isUnknown(switches.warnings), switches.warnings, kSwitchValues);
    // The call stands left of && so that it runs even after an earlier refusal: with
    // KALDREX_WARNINGS=maybe and KALDREX_STRICT=2, both messages are written.
    known = refuseIf(isUnknown(switches.strict), switches.strict, kSwitchValues) && known;
    known = refuseIf(isUnknown(switches.quiet), switches.quiet, kSwitchValues) && known;
    return refuseIf(!warningFormatOf(switches.warningFormat, format), switches.warningFormat,
                    kFormatValues) &&
           known;
}

void reportUnusableJobs(const char* value) {
    if (value == nullptr || *value == '\0') {
        return;
    }
    // A whole number from 1 on: digits only, one of them not 0.
    const std::string_view text = value;
    // The text is never converted, so its length cannot overflow anything: "007" passes, while
    // "00" and "4x" are reported.
    if (text.find_first_not_of("0123456789") == std::string_view::npos &&
        text.find_first_not_of('0') != std::string_view::npos) {
        return;
    }
    writeMessage(
        {"Ignoring KALDREX_JOBS=", value, ": the value must be a whole number from 1 on\n"});
}

void applyDiagnosticSwitches(const DiagnosticSwitches& switches, RunOptions& options) {
    options.warnings = isOn(switches.warnings);
    options.strict = isOn(switches.strict);
    // The result can be dropped because the format is written on either outcome.
    static_cast<void>(warningFormatOf(switches.warningFormat, options.warningFormat));
    // Unlike the settings above, an unset or empty directory leaves the option as it was.
    if (!isUnset(switches.warningDirectory)) {
        options.warningDirectory = switches.warningDirectory.value;
    }
}

}  // namespace kaldrex
