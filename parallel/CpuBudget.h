// How many processors this process may keep busy. Depends on nothing but the
// standard library and the operating system, so any tool may size its own
// threads with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvik {

// The processors of the calling thread's affinity mask, lowered on Linux to
// the CPU quota of the process's control groups (rounded up); at least 1.
unsigned cpuBudget();

// The processors of the calling thread's affinity mask (the process's on
// Windows); the hardware concurrency where the system has no masks; at
// least 1.
unsigned affinityCpus();

// The tightest CPU quota of the control groups the process is in, and of
// their ancestors, rounded up to whole processors: version 2 "cpu.max" and
// version 1 "cpu.cfs_quota_us" over "cpu.cfs_period_us". None when no group
// sets a quota or the groups cannot be read. root prefixes every path read
// ("/proc/self/cgroup", "/proc/self/mountinfo" and the mount points found).
// Linux only: on other systems none, and nothing is read.
std::optional<unsigned> quotaCpus(const std::string &root = "");

// Whole processors for a quota of that many microseconds per period, rounded
// up; none for an unlimited or malformed quota. Version 2 gives both in one
// line ("max 100000", "150000 100000"); version 1 in two files ("-1").
std::optional<unsigned> cpusOfCpuMax(std::string_view line);
std::optional<unsigned> cpusOfQuota(std::string_view quota, std::string_view period);

} // namespace zarvik
