// SPDX-License-Identifier: MIT
// The values that turn a switch on, off, or off with a word about it.
#include "driver/environment_switches.h"

#include <gtest/gtest.h>

namespace kaldrex {
namespace {

TEST(EnvironmentSwitches, OnlyOneIsOn) {
    struct Case {
        const char* value;
        bool on;
        bool unknown;
    };
    const Case cases[] = {
        {nullptr, false, false}, {"", false, false},    {"0", false, false}, {"1", true, false},
        {"yes", false, true},    {"true", false, true}, {"01", false, true}, {"1 ", false, true},
        {" 1", false, true},     {"2", false, true},    {"00", false, true},
    };
    for (const Case& c : cases) {
        const EnvironmentSwitch setting{"KALDREX_QUIET", c.value};
        EXPECT_EQ(isOn(setting), c.on) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(isUnknown(setting), c.unknown) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace kaldrex
