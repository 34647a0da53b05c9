// SPDX-License-Identifier: MIT
// Reads the on/off switches of the environment.
#include "driver/environment_switches.h"

#include <cstdlib>
#include <string_view>

#include "common/messages.h"

namespace kaldrex {
namespace {

// Turns three environment variables into run options, with one DiagnosticSwitches value passed
// between the steps: read, report, apply. Reporting and applying do not depend on each other, and
// a reported value still counts as off.
constexpr std::string_view kOn = "1";
constexpr std::string_view kOff = "0";

EnvironmentSwitch readSwitch(const char* name) {
    // Keeps the pointer getenv gives, not a copy, so changing the environment later can leave the
    // value stale.
    return {name, std::getenv(name)};
}

void reportIfUnknown(const EnvironmentSwitch& setting) {
    if (isUnknown(setting)) {
        writeMessage({"Ignoring ", setting.name, "=", setting.value,
                      ": the value must be 1 (on) or 0 (off)\n"});
    }
}

}  // namespace

bool isOn(const EnvironmentSwitch& setting) {
    return setting.value != nullptr && setting.value == kOn;
}

bool isUnknown(const EnvironmentSwitch& setting) {
    // Must come before the string_view below, which cannot be built from null.
    if (setting.value == nullptr) {
        return false;
    }
    const std::string_view value = setting.value;
    return !value.empty() && value != kOn && value != kOff;
}

DiagnosticSwitches readDiagnosticSwitches() {
    return {readSwitch("KALDREX_WARNINGS"), readSwitch("KALDREX_STRICT"),
            readSwitch("KALDREX_QUIET")};
}

void reportUnknownSwitches(const DiagnosticSwitches& switches) {
    reportIfUnknown(switches.warnings);
    reportIfUnknown(switches.strict);
    reportIfUnknown(switches.quiet);
}

void applyDiagnosticSwitches(const DiagnosticSwitches& switches, RunOptions& options) {
    // Each option is overwritten, so an unset switch also turns off one that was on before.
    options.warnings = isOn(switches.warnings);
    options.strict = isOn(switches.strict);
    options.quiet = isOn(switches.quiet);
}

}  // namespace kaldrex
