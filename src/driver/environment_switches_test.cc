// SPDX-License-Identifier: MIT
// The values that turn a switch on or off, and those that stop the run.
#include "driver/environment_switches.h"

#include <gtest/gtest.h>

namespace kaldrex {
namespace {

// Runs tables of values through isOn, isUnknown and warningFormatOf, building each switch by hand
// so that the real environment plays no part. The rows cover unset, empty, mixed-case, padded and
// misspelt values, and a failing row prints its value, or "(unset)" for null.
TEST(EnvironmentSwitches, UsualSpellingsInAnyCase) {
    struct Case {
        const char* value;
        bool on;
        // At most one of the two flags is true in a row; both false means off.
        bool unknown;
    };
    // Matching is by whole text, not by number or prefix: "01", "1 " and "y" are unknown although
    // "1" and "yes" are on.
    const Case cases[] = {
        {nullptr, false, false}, {"", false, false},      {"0", false, false},
        {"1", true, false},      {"yes", true, false},    {"YES", true, false},
        {"True", true, false},   {"on", true, false},     {"oN", true, false},
        {"no", false, false},    {"FALSE", false, false}, {"Off", false, false},
        {"01", false, true},     {"1 ", false, true},     {" 1", false, true},
        {"2", false, true},      {"00", false, true},     {"y", false, true},
        {"enable", false, true}, {"ja", false, true},     {"\xc3\xb6n", false, true},
    };
    for (const Case& c : cases) {
        const EnvironmentSwitch setting{"KALDREX_QUIET", c.value};
        EXPECT_EQ(isOn(setting), c.on) << (c.value ? c.value : "(unset)");
        // Checked as well as isOn, which is false for "no" and "2" alike and so cannot tell off
        // from unknown.
        EXPECT_EQ(isUnknown(setting), c.unknown) << (c.value ? c.value : "(unset)");
    }
}

TEST(EnvironmentSwitches, WarningFormats) {
    struct Case {
        const char* value;
        bool known;
        WarningFormat format;
    };
    const Case cases[] = {
        {nullptr, true, WarningFormat::kGnu},     {"", true, WarningFormat::kGnu},
        {"gnu", true, WarningFormat::kGnu},       {"GNU", true, WarningFormat::kGnu},
        {"msvc", true, WarningFormat::kMsvc},     {"Msvc", true, WarningFormat::kMsvc},
        {"github", true, WarningFormat::kGithub}, {"GitHub", true, WarningFormat::kGithub},
        {"gcc", false, WarningFormat::kGnu},      {"1", false, WarningFormat::kGnu},
        {"msvc ", false, WarningFormat::kGnu},
    };
    for (const Case& c : cases) {
        // Starts at a format other than gnu, so the rows expecting gnu, including the refused
        // ones, fail if the function leaves its output untouched.
        WarningFormat format = WarningFormat::kGithub;
        EXPECT_EQ(warningFormatOf({"KALDREX_WARNING_FORMAT", c.value}, format), c.known)
            << (c.value ? c.value : "(unset)");
        EXPECT_EQ(format, c.format) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace kaldrex
