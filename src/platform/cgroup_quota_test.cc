// SPDX-License-Identifier: MIT
// The CPU quota on cgroup layouts given as file texts: version 2, version 1 under either
// controller name, both at once, and the mountinfo lines that move the hierarchy.
#include "platform/cgroup_quota.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace kaldrex {
namespace {

// One file the code under test may ask for. Both members are views that own nothing, so they must
// refer to text that outlives the layout; the string literals and constants used here last for the
// whole run.
struct FixtureFile {
    std::string_view path;
    std::string_view text;
};

// A pretend machine: the files it has and the answer expected from them. A file left out of the
// list reads as unreadable, so a layout lists only the levels that matter, plus decoys that would
// change the answer if they were read.
struct Layout {
    const char* name;
    std::vector<FixtureFile> files;
    // The expected result, where 0 means no limit was found, not zero processors.
    unsigned processors;
};

// Paths are compared byte for byte, so a layout also checks how the walk joins mount point, cgroup
// path and file name: a doubled or missing slash would find nothing. The pointer returned refers
// into the layout's own vector and is good only while that layout lives and is unchanged.
const FixtureFile* fixtureAt(const Layout& layout, std::string_view path) {
    for (const FixtureFile& file : layout.files) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

// Serves the layout's files, each cut to the room the reader gives, as a real read would.
bool readFixture(const void* owner, const char* path, char* text, std::size_t size) {
    // The owner pointer has lost its type on the way through CgroupFileReader, so each test must
    // pass the address of a Layout there; the cast cannot check it.
    const FixtureFile* const file = fixtureAt(*static_cast<const Layout*>(owner), path);
    // An empty file fails like a missing one, as the contract of CgroupFileReader::read asks.
    if (file == nullptr || file->text.empty()) {
        return false;
    }
    // One byte stays free for the terminator, so a 64-byte quota buffer takes at most 63 bytes of
    // text. A size of 0 would wrap around here; callers pass the size of a real array.
    const std::size_t length = std::min(file->text.size(), size - 1);
    std::memcpy(text, file->text.data(), length);
    // The views carry no terminator that memcpy would bring along, and the caller finds the end of
    // the text by this byte.
    text[length] = '\0';
    return true;
}

// A host's mountinfo: the root file system, then version 1 hierarchies as systemd mounts them.
constexpr std::string_view kV1Mounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "25 22 0:22 / /sys/fs/cgroup ro,nosuid shared:9 - tmpfs tmpfs ro,mode=755\n"
    "26 25 0:23 / /sys/fs/cgroup/unified rw,nosuid shared:10 - cgroup2 cgroup2 rw\n"
    "30 25 0:27 / /sys/fs/cgroup/cpuset rw,nosuid shared:13 - cgroup cgroup rw,cpuset\n"
    "31 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:14 - cgroup cgroup "
    "rw,cpu,cpuacct\n";

// The cpuset line stands first to show that a name merely starting with "cpu" is not taken. The
// last line gives the process a version 2 cgroup as well, so with kV1Mounts both trees are walked:
// one from /sys/fs/cgroup/cpu,cpuacct/batch/job, the other from /sys/fs/cgroup/unified/batch/job.
constexpr std::string_view kV1Groups =
    "12:cpuset:/batch/job\n"
    "4:cpu,cpuacct:/batch/job\n"
    "1:name=systemd:/batch/job\n"
    "0::/batch/job\n";

// The mount's root is "/", so the whole cgroup path is appended to /sys/fs/cgroup: "/a" is looked
// up as /sys/fs/cgroup/a/cpu.max.
constexpr std::string_view kV2Mounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "26 22 0:23 / /sys/fs/cgroup rw,nosuid,nodev,noexec shared:4 - cgroup2 cgroup2 rw\n";

// In the first layout the walk starts at app.scope, where "max" has no digits and counts as none,
// goes up to user.slice, where (150000 + 99999) / 100000 gives 2, and ends at the mount point,
// which has no cpu.max. The levels without a quota leave the 2 standing.
TEST(CgroupProcessorLimit, ReadsTheSmallestQuotaOfEachLayout) {
    // Several rows hold quotas that must be ignored. Reading cpuset or cpuacct instead of cpu
    // would give 1, not 2. For cgroup /jobs and mount root /job, isUnder wants a slash after the
    // prefix; without that check the files in /c would give 1, not 0. In the container rows the
    // cgroup path equals the mount root, so nothing is left to append and only the mount point's
    // own files are read: 250000 over 100000 gives 3.
    const Layout layouts[] = {
        {"v2: the smallest level counts, rounded up",
         {{"/proc/self/cgroup", "0::/user.slice/app.scope\n"},
          {"/proc/self/mountinfo", kV2Mounts},
          {"/sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/user.slice/cpu.max", "150000 100000\n"}},
         2},
        {"v2: a whole number of processors is not rounded",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", kV2Mounts},
          {"/sys/fs/cgroup/a/cpu.max", "200000 100000\n"}},
         2},
        {"v2: no quota on any level",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", kV2Mounts},
          {"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}},
         0},
        {"v2: no mountinfo, the usual mount point",
         {{"/proc/self/cgroup", "0::/a\n"}, {"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"}},
         1},
        {"v1 cpu,cpuacct: half a processor is one",
         {{"/proc/self/cgroup", kV1Groups},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "50000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1: a parent's quota holds when the cgroup's is -1",
         {{"/proc/self/cgroup", kV1Groups},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "250000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1: -1 everywhere is no quota",
         {{"/proc/self/cgroup", kV1Groups},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1: the cpu controller mounted alone, cpuacct and cpuset beside it",
         {{"/proc/self/cgroup", "6:cpuset:/j\n5:cpuacct:/j\n4:cpu:/j\n"},
          {"/proc/self/mountinfo",
           "30 25 0:27 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
           "31 25 0:28 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"
           "32 25 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"},
          {"/sys/fs/cgroup/cpuset/j/cpu.cfs_quota_us", "10000\n"},
          {"/sys/fs/cgroup/cpuset/j/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpuacct/j/cpu.cfs_quota_us", "10000\n"},
          {"/sys/fs/cgroup/cpuacct/j/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpu/j/cpu.cfs_quota_us", "150000\n"},
          {"/sys/fs/cgroup/cpu/j/cpu.cfs_period_us", "100000\n"}},
         2},
        {"v2: a cgroup outside the listed mount is not read",
         {{"/proc/self/cgroup", "0::/elsewhere\n"},
          {"/proc/self/mountinfo", "26 22 0:23 /job /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/cgroup/cpu.max", "100000 100000\n"},
          {"/sys/fs/cgroup/elsewhere/cpu.max", "100000 100000\n"}},
         0},
        {"v2 in a container: the mount's root is the process's cgroup",
         {{"/proc/self/cgroup", "0::/job\n"},
          {"/proc/self/mountinfo", "26 22 0:23 /job /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/cgroup/cpu.max", "250000 100000\n"}},
         3},
        {"v1 in a container: the mount's root is the process's cgroup",
         {{"/proc/self/cgroup", "4:cpuacct,cpu:/docker/abc\n"},
          {"/proc/self/mountinfo",
           "40 35 0:28 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid master:14 - cgroup "
           "cgroup rw,cpuacct,cpu\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "250000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1: a cgroup outside the mounted part is not read",
         {{"/proc/self/cgroup", "4:cpu,cpuacct:/other\n"},
          {"/proc/self/mountinfo",
           "40 35 0:28 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1: a mount root that is only a prefix of the name is not the cgroup's",
         {{"/proc/self/cgroup", "4:cpu:/jobs\n"},
          {"/proc/self/mountinfo", "40 35 0:28 /job /c rw - cgroup cgroup rw,cpu\n"},
          {"/c/s/cpu.cfs_quota_us", "100000\n"},
          {"/c/s/cpu.cfs_period_us", "100000\n"},
          {"/c/cpu.cfs_quota_us", "100000\n"},
          {"/c/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1: a mount point with a blank, escaped, and no optional fields",
         {{"/proc/self/cgroup", "4:cpu:/j\n"},
          {"/proc/self/mountinfo", "40 35 0:28 / /cg\\040v1 rw - cgroup none rw,cpu\n"},
          {"/cg v1/j/cpu.cfs_quota_us", "300000\n"},
          {"/cg v1/j/cpu.cfs_period_us", "200000\n"}},
         2},
        {"v1: a quota file without its period is no quota",
         {{"/proc/self/cgroup", kV1Groups},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "50000\n"}},
         0},
        {"hybrid: the cpu controller on v1, no cpu.max in the unified tree",
         {{"/proc/self/cgroup", kV1Groups},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "150000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n"}},
         2},
        {"both versions with a quota: the smaller",
         {{"/proc/self/cgroup", kV1Groups},
          {"/proc/self/mountinfo", kV1Mounts},
          {"/sys/fs/cgroup/unified/batch/job/cpu.max", "100000 100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "400000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1 lines in /proc/self/cgroup but the cpu hierarchy not mounted",
         {{"/proc/self/cgroup", "4:cpu,cpuacct:/j\n"},
          {"/proc/self/mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_period_us", "100000\n"}},
         0},
        {"no /proc/self/cgroup", {}, 0},
    };
    for (const Layout& layout : layouts) {
        // A failed EXPECT does not end the loop, so the trace is what tells which layout went
        // wrong.
        SCOPED_TRACE(layout.name);
        // The reader keeps only the layout's address, which is enough because the call finishes
        // before the loop moves on.
        EXPECT_EQ(cgroupProcessorLimit(CgroupFileReader{&layout, readFixture}), layout.processors);
    }
}

// Texts that are not what the kernel writes give no quota rather than a wrong one.
TEST(CgroupProcessorLimit, MalformedQuotasAreNone) {
    // Each text fails at a different step of v2QuotaAt. "max", "x" and the bare line feed have no
    // leading digits; "150000" is followed by a line feed instead of a blank; with two blanks the
    // second stands where the period should begin. "150000 0" and "0 100000" parse, and
    // processorsFor turns the zero into none before it divides.
    const char* const cpuMaxTexts[] = {"max 100000\n",     "150000\n", "150000 0\n", "0 100000\n",
                                       "150000  100000\n", "x 1\n",    "\n"};
    for (const char* const text : cpuMaxTexts) {
        SCOPED_TRACE(text);
        // With no mountinfo the usual version 2 mount point is assumed. The cgroup "/" adds just a
        // slash, which the walk trims, so this cpu.max is the only quota file asked for.
        const Layout layout{
            "", {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/cpu.max", text}}, 0};
        EXPECT_EQ(cgroupProcessorLimit(CgroupFileReader{&layout, readFixture}), 0u);
    }
    // A minus sign is no digit, so "-50000" fails to parse just as "-1" does and is never read as
    // 50000. Only "0" parses, and it is dropped as a zero quota.
    const char* const v1Quotas[] = {"-1\n", "0\n", "-50000\n", "max\n"};
    for (const char* const text : v1Quotas) {
        SCOPED_TRACE(text);
        // Version 1 has no assumed mount point, so here the mountinfo line is needed to reach the
        // quota at all. The period is valid, which leaves the quota text as the only cause of a 0.
        const Layout layout{"",
                            {{"/proc/self/cgroup", "4:cpu:/\n"},
                             {"/proc/self/mountinfo", "3 1 0:2 / /c rw - cgroup c rw,cpu\n"},
                             {"/c/cpu.cfs_quota_us", text},
                             {"/c/cpu.cfs_period_us", "100000\n"}},
                            0};
        EXPECT_EQ(cgroupProcessorLimit(CgroupFileReader{&layout, readFixture}), 0u);
    }
}

// Only whole lines count: a mountinfo cut in the middle of the cgroup line is no mount.
TEST(CgroupProcessorLimit, ALineCutByTheReadIsNotUsed) {
    // The mountinfo line has every field and lacks just its line feed, so nextLine never hands it
    // to noteMount. With the line feed the mount would be found and the quota of 100000 over
    // 100000 would give 1, so the 0 expected below shows that the line was dropped.
    const Layout layout{"",
                        {{"/proc/self/cgroup", "4:cpu:/j\n"},
                         {"/proc/self/mountinfo", "40 35 0:28 / /c rw - cgroup none rw,cpu"},
                         {"/c/j/cpu.cfs_quota_us", "100000\n"},
                         {"/c/j/cpu.cfs_period_us", "100000\n"}},
                        0};
    EXPECT_EQ(cgroupProcessorLimit(CgroupFileReader{&layout, readFixture}), 0u);
}

}  // namespace
}  // namespace kaldrex
