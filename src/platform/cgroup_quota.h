// SPDX-License-Identifier: MIT
// The CPU quota of the process's Linux cgroup, read from the texts of the cgroup files, so
// that every layout (version 1, version 2, both at once) can be tried on any machine.
#pragma once

#include <cstddef>

namespace kaldrex {

// How the quota reading gets at a file: `read` puts the start of the file at `path` into
// `text`, at most `size` - 1 bytes, NUL-terminated, and says false when the file cannot be
// read or holds nothing. A longer file is cut; only its whole lines are used.
struct CgroupFileReader {
    const void* owner = nullptr;
    bool (*read)(const void* owner, const char* path, char* text, std::size_t size) = nullptr;
};

// The processors that the smallest CPU quota on the way from the process's cgroup up to the
// root of its hierarchy allows, rounded up; 0 when there is none or it cannot be read. The
// cgroup is named by /proc/self/cgroup and its hierarchy's mount by /proc/self/mountinfo.
// Version 2 gives the quota in cpu.max ("150000 100000": 2 processors, "max": none);
// version 1, in the hierarchy with the "cpu" controller (mounted alone or as "cpu,cpuacct"),
// in cpu.cfs_quota_us (-1: none) over cpu.cfs_period_us. With both, the smaller counts.
unsigned cgroupProcessorLimit(const CgroupFileReader& files);

}  // namespace kaldrex
