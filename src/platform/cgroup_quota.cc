// SPDX-License-Identifier: MIT
// Finds the process's cgroup in each hierarchy that can hold a CPU quota, and the smallest
// quota on the way from it to the hierarchy's root.
#include "platform/cgroup_quota.h"

#include <memory>
#include <new>
#include <string_view>

namespace kaldrex {
namespace {

constexpr std::size_t kPathRoom = 4096;
// The cgroup lines come early in mountinfo, which the system mounts at boot; a host with
// thousands of mounts may list more than this, of which the rest is not needed.
constexpr std::size_t kMountinfoRoom = std::size_t{64} << 10;
// Where version 2 is mounted when mountinfo lists no cgroup2 mount at all (or cannot be read).
constexpr std::string_view kUsualV2Mount = "/sys/fs/cgroup";

// One cgroup hierarchy: where the process is in it and where it is mounted, unescaped.
struct Hierarchy {
    std::string_view cgroupPath;  // from /proc/self/cgroup; empty when the process has none
    char mountRoot[kPathRoom] = {};
    char mountPoint[kPathRoom] = {};
    bool listed = false;   // mountinfo lists a mount of the hierarchy
    bool mounted = false;  // and one of them holds the process's cgroup
};

// The next whole line of `rest`, without its line feed; false when no whole line is left.
bool nextLine(std::string_view& rest, std::string_view& line) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
        return false;
    }
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

// The text of `rest` up to the next `separator` or its end, which is taken off `rest`.
std::string_view nextField(std::string_view& rest, char separator) {
    const std::size_t end = rest.find(separator);
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return field;
}

bool listHas(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        if (nextField(list, ',') == name) {
            return true;
        }
    }
    return false;
}

// Lines of "hierarchy-id:controllers:path": version 2 is "0::path", version 1's CPU
// controller is "cpu" in the comma list (beside "cpuacct" or alone; "cpuset" is another).
void findCgroups(std::string_view text, Hierarchy& v2, Hierarchy& v1) {
    std::string_view line;
    while (nextLine(text, line)) {
        const std::string_view id = nextField(line, ':');
        const std::string_view controllers = nextField(line, ':');
        if (line.empty() || line.front() != '/') {
            continue;
        }
        if (id == "0" && controllers.empty()) {
            v2.cgroupPath = line;
        } else if (listHas(controllers, "cpu")) {
            v1.cgroupPath = line;
        }
    }
}

bool isOctalEscape(std::string_view field, std::size_t at) {
    return field[at] == '\\' && field.size() - at > 3 &&
           field.substr(at + 1, 3).find_first_not_of("01234567") == std::string_view::npos;
}

// Copies a mountinfo field into `out`, with its octal escapes ("\040" for a blank) undone;
// false when it does not fit.
bool unescape(std::string_view field, char (&out)[kPathRoom]) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (length + 1 == kPathRoom) {
            return false;
        }
        if (isOctalEscape(field, at)) {
            out[length++] = static_cast<char>(((field[at + 1] - '0') << 6) |
                                              ((field[at + 2] - '0') << 3) | (field[at + 3] - '0'));
            at += 3;
        } else {
            out[length++] = field[at];
        }
    }
    out[length] = '\0';
    return true;
}

// Whether the cgroup at `path` is in the part of the hierarchy mounted from `root`.
bool isUnder(std::string_view path, std::string_view root) {
    if (root == "/" || path == root) {
        return true;
    }
    return path.size() > root.size() && path.substr(0, root.size()) == root &&
           path[root.size()] == '/';
}

// Takes the mount of a line of /proc/self/mountinfo for `hierarchy` when it is the first that
// holds the process's cgroup. The fields: mount id, parent id, device, root, mount point,
// options, optional fields up to a "-", file system type, source, super options (which
// name a version 1 hierarchy's controllers).
void noteMount(std::string_view line, Hierarchy& v2, Hierarchy& v1) {
    for (int field = 0; field < 3; ++field) {
        nextField(line, ' ');
    }
    const std::string_view root = nextField(line, ' ');
    const std::string_view point = nextField(line, ' ');
    nextField(line, ' ');
    std::string_view field;
    do {
        field = nextField(line, ' ');
    } while (field != "-" && !line.empty());
    if (field != "-") {
        return;
    }
    const std::string_view type = nextField(line, ' ');
    nextField(line, ' ');
    Hierarchy* const hierarchy = type == "cgroup2"                          ? &v2
                                 : type == "cgroup" && listHas(line, "cpu") ? &v1
                                                                            : nullptr;
    if (hierarchy == nullptr) {
        return;
    }
    hierarchy->listed = true;
    if (hierarchy->mounted || hierarchy->cgroupPath.empty() ||
        !unescape(root, hierarchy->mountRoot) ||
        !isUnder(hierarchy->cgroupPath, hierarchy->mountRoot) ||
        !unescape(point, hierarchy->mountPoint)) {
        return;
    }
    hierarchy->mounted = true;
}

bool readNumber(std::string_view& text, unsigned long& value) {
    std::size_t at = 0;
    value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + static_cast<unsigned long>(text[at] - '0');
    }
    text.remove_prefix(at);
    return at > 0;
}

// Processors for a quota of `quota` microseconds in each period, rounded up; 0 for none.
unsigned processorsFor(unsigned long quota, unsigned long period) {
    if (quota == 0 || period == 0) {
        return 0;
    }
    return static_cast<unsigned>((quota + period - 1) / period);
}

// The quota in the files of one cgroup, whose directory `path` holds `length` bytes; the
// buffer has room behind them for a file name.
using QuotaOfCgroup = unsigned (*)(const CgroupFileReader& files, char* path, std::size_t length);

// Reads the file `name` of the cgroup whose directory is the `length` bytes of `path`.
bool readFileAt(const CgroupFileReader& files, char* path, std::size_t length,
                std::string_view name, char (&text)[64]) {
    name.copy(path + length, name.size());
    path[length + name.size()] = '\0';
    return files.read(files.owner, path, text, sizeof text);
}

// cpu.max: "quota period", or "max period" for none.
unsigned v2QuotaAt(const CgroupFileReader& files, char* path, std::size_t length) {
    char text[64];
    if (!readFileAt(files, path, length, "/cpu.max", text)) {
        return 0;
    }
    std::string_view rest = text;
    unsigned long quota = 0;
    unsigned long period = 0;
    if (!readNumber(rest, quota) || rest.empty() || rest.front() != ' ') {
        return 0;
    }
    rest.remove_prefix(1);
    return readNumber(rest, period) ? processorsFor(quota, period) : 0;
}

// cpu.cfs_quota_us over cpu.cfs_period_us; a quota of -1 is none.
unsigned v1QuotaAt(const CgroupFileReader& files, char* path, std::size_t length) {
    char quotaText[64];
    char periodText[64];
    if (!readFileAt(files, path, length, "/cpu.cfs_quota_us", quotaText) ||
        !readFileAt(files, path, length, "/cpu.cfs_period_us", periodText)) {
        return 0;
    }
    std::string_view quotaRest = quotaText;
    std::string_view periodRest = periodText;
    unsigned long quota = 0;
    unsigned long period = 0;
    if (!readNumber(quotaRest, quota) || !readNumber(periodRest, period)) {
        return 0;
    }
    return processorsFor(quota, period);
}

// The smallest quota from the process's cgroup of `hierarchy` up to its mount point.
unsigned smallestQuotaIn(const CgroupFileReader& files, const Hierarchy& hierarchy,
                         QuotaOfCgroup quotaAt) {
    const std::string_view point = hierarchy.mountPoint;
    const std::string_view root = hierarchy.mountRoot;
    const std::string_view below =
        root == "/" ? hierarchy.cgroupPath : hierarchy.cgroupPath.substr(root.size());
    constexpr std::size_t kNameRoom = 32;
    char path[2 * kPathRoom + kNameRoom];
    if (point.size() + below.size() >= 2 * kPathRoom) {
        return 0;
    }
    point.copy(path, point.size());
    below.copy(path + point.size(), below.size());
    std::size_t length = point.size() + below.size();
    const std::size_t mountLength = point.size();
    unsigned limit = 0;
    for (;;) {
        while (length > mountLength && path[length - 1] == '/') {
            --length;
        }
        const unsigned quota = quotaAt(files, path, length);
        if (quota != 0 && (limit == 0 || quota < limit)) {
            limit = quota;
        }
        if (length <= mountLength) {
            return limit;
        }
        while (length > mountLength && path[length - 1] != '/') {
            --length;
        }
    }
}

unsigned smaller(unsigned a, unsigned b) {
    if (a == 0 || b == 0) {
        return a == 0 ? b : a;
    }
    return a < b ? a : b;
}

}  // namespace

unsigned cgroupProcessorLimit(const CgroupFileReader& files) {
    // On the heap: the texts take some 80 KiB, and a run must start on a small stack beside a
    // big environment (a 128 KiB stack limit with 60 KB of it taken).
    struct Workspace {
        char groups[kPathRoom] = {};
        Hierarchy v2;
        Hierarchy v1;
        char mounts[kMountinfoRoom] = {};
    };
    const std::unique_ptr<Workspace> space(new (std::nothrow) Workspace);
    if (!space) {
        return 0;
    }
    Hierarchy& v2 = space->v2;
    Hierarchy& v1 = space->v1;
    if (!files.read(files.owner, "/proc/self/cgroup", space->groups, sizeof space->groups)) {
        return 0;
    }
    findCgroups(space->groups, v2, v1);
    if (v2.cgroupPath.empty() && v1.cgroupPath.empty()) {
        return 0;
    }
    std::string_view rest;
    if (files.read(files.owner, "/proc/self/mountinfo", space->mounts, sizeof space->mounts)) {
        rest = space->mounts;
    }
    std::string_view line;
    while (nextLine(rest, line)) {
        noteMount(line, v2, v1);
    }
    if (!v2.listed && !v2.cgroupPath.empty()) {
        kUsualV2Mount.copy(v2.mountPoint, kUsualV2Mount.size());
        v2.mountRoot[0] = '/';
        v2.mounted = true;
    }
    const unsigned v2Limit = v2.mounted ? smallestQuotaIn(files, v2, v2QuotaAt) : 0;
    const unsigned v1Limit = v1.mounted ? smallestQuotaIn(files, v1, v1QuotaAt) : 0;
    return smaller(v2Limit, v1Limit);
}

}  // namespace kaldrex
