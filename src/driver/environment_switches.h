// SPDX-License-Identifier: MIT
// The switches a build sets in the environment: KALDREX_WARNINGS, KALDREX_STRICT,
// KALDREX_QUIET, and the form and directory of warnings.
#pragma once

#include "common/run_context.h"

namespace kaldrex {

// One switch as the environment gives it: `value` is null when it is unset.
struct EnvironmentSwitch {
    const char* name = nullptr;
    const char* value = nullptr;
};

struct DiagnosticSwitches {
    EnvironmentSwitch warnings;
    EnvironmentSwitch strict;
    EnvironmentSwitch quiet;
    EnvironmentSwitch warningFormat;
    EnvironmentSwitch warningDirectory;
};

// On for 1, yes, true and on, off for 0, no, false and off, in any case; unset or empty is
// off too. Any other value is unknown.
bool isOn(const EnvironmentSwitch& setting);
bool isUnknown(const EnvironmentSwitch& setting);

// The form KALDREX_WARNING_FORMAT names, in any case: gnu (also when unset or empty),
// msvc or github. False for any other value.
bool warningFormatOf(const EnvironmentSwitch& setting, WarningFormat& format);

DiagnosticSwitches readDiagnosticSwitches();

// Writes "NAME=VALUE: the value must be ..." for each switch whose value means nothing, so
// that a misspelt value stops a build instead of leaving it green or noisy. True when there
// was none.
bool refuseUnknownSwitches(const DiagnosticSwitches& switches);

// Writes "Ignoring KALDREX_JOBS=VALUE: ..." when the value is set but no thread count; the
// run goes on with the processors it may use, as when it is unset.
void reportUnusableJobs(const char* value);

// Sets the options the switches stand for.
void applyDiagnosticSwitches(const DiagnosticSwitches& switches, RunOptions& options);

}  // namespace kaldrex
