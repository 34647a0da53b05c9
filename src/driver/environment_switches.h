// SPDX-License-Identifier: MIT
// The switches a build sets in the environment: KALDREX_WARNINGS, KALDREX_STRICT and
// KALDREX_QUIET.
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
};

// "1" is on. Unset, empty or "0" is off, and so is any other value, which is reported.
bool isOn(const EnvironmentSwitch& setting);
bool isUnknown(const EnvironmentSwitch& setting);

DiagnosticSwitches readDiagnosticSwitches();

// Writes "Ignoring NAME=VALUE: ..." for each switch whose value is neither on nor off, so
// that a misspelt value does not silently leave a build green or noisy.
void reportUnknownSwitches(const DiagnosticSwitches& switches);

// Sets the options the switches stand for.
void applyDiagnosticSwitches(const DiagnosticSwitches& switches, RunOptions& options);

}  // namespace kaldrex
