// Processors the process may use: its affinity mask, and the CPU quota of its
// control groups as Linux mounts them (version 2, version 1, or both).
#include "parallel/CpuBudget.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <bit>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace zarvik {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t at = text.find(separator);
    if (at != 0) pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

std::optional<std::int64_t> integer(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  std::int64_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

#if defined(__linux__)
// Control groups are Linux's: elsewhere their paths would name folders of the
// current drive, so nothing below is read there.
bool contains(const std::vector<std::string_view> &list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Through C streams: the C++ file streams of the static runtime would bind
// the binary to a newer glibc's fstat.
std::optional<std::string> readFile(const std::string &path) {
  std::FILE *file = std::fopen(path.c_str(), "r");
  if (!file) return std::nullopt;
  std::string text;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
    text.append(block, n);
  std::fclose(file);
  return text;
}

// A mounted control-group hierarchy that can hold a CPU quota.
struct Mount {
  std::string root;  // the part of the hierarchy mounted here
  std::string point; // where it is mounted
  bool unified;      // version 2
};

// Version 2 hierarchies, and version 1 hierarchies with the cpu controller,
// from the lines of "/proc/self/mountinfo" (fields: id, parent, device, root,
// mount point, options, optional fields, "-", type, source, super options).
std::vector<Mount> cgroupMounts(std::string_view mountinfo) {
  std::vector<Mount> mounts;
  for (std::string_view line : split(mountinfo, '\n')) {
    const std::vector<std::string_view> f = split(line, ' ');
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || f.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const bool unified = type == "cgroup2";
    if (!unified && !(type == "cgroup" && contains(split(dash[3], ','), "cpu"))) continue;
    mounts.push_back({std::string(f[3]), std::string(f[4]), unified});
  }
  return mounts;
}

// The folder of group path under a mount. A group outside the mounted part
// of the hierarchy (a namespace shows "/") is read from the mount's own root.
std::string groupFolder(const Mount &m, std::string_view path) {
  if (m.root == "/") return path == "/" ? m.point : m.point + std::string(path);
  if (path.substr(0, m.root.size()) == m.root &&
      (path.size() == m.root.size() || path[m.root.size()] == '/'))
    return m.point + std::string(path.substr(m.root.size()));
  return m.point;
}

std::optional<unsigned> quotaIn(const std::string &folder, bool unified) {
  if (unified) {
    const std::optional<std::string> line = readFile(folder + "/cpu.max");
    return line ? cpusOfCpuMax(*line) : std::nullopt;
  }
  const std::optional<std::string> quota = readFile(folder + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = readFile(folder + "/cpu.cfs_period_us");
  return quota && period ? cpusOfQuota(*quota, *period) : std::nullopt;
}

void lower(std::optional<unsigned> &tightest, std::optional<unsigned> quota) {
  if (quota && (!tightest || *quota < *tightest)) tightest = quota;
}

// The group and every ancestor up to the mount point: a parent's quota
// bounds all its children.
std::optional<unsigned> quotaUp(const std::string &root, const Mount &m, std::string_view path) {
  std::optional<unsigned> tightest;
  const std::string top = root + m.point;
  std::string folder = root + groupFolder(m, path);
  for (;;) {
    lower(tightest, quotaIn(folder, m.unified));
    const std::size_t slash = folder.rfind('/');
    if (folder.size() <= top.size() || slash == std::string::npos || slash < top.size()) break;
    folder.resize(slash);
  }
  return tightest;
}

// Masks beyond the fixed set, for machines with more than its processors.
unsigned countLargeMask() {
  for (int n = 2 * CPU_SETSIZE; n <= (1 << 16); n *= 2) {
    cpu_set_t *set = CPU_ALLOC(n);
    if (!set) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    const int error = errno;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return unsigned(count);
    if (error != EINVAL) return 0;
  }
  return 0;
}
#endif

} // namespace

std::optional<unsigned> cpusOfQuota(std::string_view quota, std::string_view period) {
  const std::optional<std::int64_t> q = integer(quota);
  const std::optional<std::int64_t> p = integer(period);
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  const std::int64_t cpus = *q / *p + (*q % *p != 0 ? 1 : 0);
  return unsigned(std::min<std::int64_t>(cpus, UINT_MAX));
}

std::optional<unsigned> cpusOfCpuMax(std::string_view line) {
  const std::vector<std::string_view> words = split(line, ' ');
  if (words.size() != 2 || words[0] == "max") return std::nullopt;
  return cpusOfQuota(words[0], words[1]);
}

std::optional<unsigned> quotaCpus([[maybe_unused]] const std::string &root) {
#if !defined(__linux__)
  return std::nullopt;
#else
  const std::optional<std::string> groups = readFile(root + "/proc/self/cgroup");
  const std::optional<std::string> mountinfo = readFile(root + "/proc/self/mountinfo");
  if (!groups || !mountinfo) return std::nullopt;
  const std::vector<Mount> mounts = cgroupMounts(*mountinfo);
  std::optional<unsigned> tightest;
  // Lines "id:controllers:path"; version 2 has id 0 and no controllers.
  for (std::string_view line : split(*groups, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    const bool unified = line.substr(0, first) == "0" && controllers.empty();
    if (!unified && !contains(split(controllers, ','), "cpu")) continue;
    for (const Mount &m : mounts)
      if (m.unified == unified) lower(tightest, quotaUp(root, m, path));
  }
  return tightest;
#endif
}

unsigned affinityCpus() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
  if (errno == EINVAL)
    if (const unsigned count = countLargeMask()) return count;
#elif defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return unsigned(std::popcount(std::uint64_t(process)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned cpuBudget() {
  const unsigned mask = affinityCpus();
  const std::optional<unsigned> quota = quotaCpus();
  return quota ? std::max(1u, std::min(mask, *quota)) : mask;
}

} // namespace zarvik
