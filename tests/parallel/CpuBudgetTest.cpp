/*
 * Checks how processor quotas and the affinity mask turn into a count of processors. The plain
 * tests hand quota text straight to the parsers, while the fixture tests write a small imitation
 * of the proc and sys trees into a temporary folder and have the quota looked up beneath it. Each
 * fixture test therefore writes its files before asking for the quota. The last test works on the
 * real affinity mask of its own thread and puts it back before comparing.
 */
#include "parallel/CpuBudget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#include <unistd.h>

namespace zarvik {
namespace {

namespace fs = std::filesystem;

TEST(CpuBudget, QuotaLinesRoundUpToWholeProcessors) {
  struct Case {
    const char *line;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt}, {"150000 100000\n", 2u},      {"200000 100000", 2u},
      {"50000 100000\n", 1u},         {"0 100000\n", std::nullopt}, {"100000", std::nullopt},
      {"lots 100000", std::nullopt},  {"100000 0", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cpusOfCpuMax(c.line), c.cpus) << c.line;
  // Here quota and period come as two separate texts, and -1 stands for unlimited.
  EXPECT_EQ(cpusOfQuota("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(cpusOfQuota("250000\n", "100000\n"), 3u);
  EXPECT_EQ(cpusOfQuota("", "100000"), std::nullopt);
}

// Control-group files laid out as /proc and /sys show them, under a folder of
// their own.
class CpuQuota : public ::testing::Test {
protected:
  // Process id and test name keep tests that run at the same time out of each other's folders.
  fs::path root =
      fs::temp_directory_path() / ("zarvik-cpu-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());

  void SetUp() override {
#if !defined(__linux__)
    GTEST_SKIP() << "control groups are Linux's";
#endif
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Replaces a file that exists, so a test can change a quota between two lookups. The temporary
  // stream closes at the end of its statement, which puts the text in place before the next read.
  void write(const std::string &path, const std::string &text) {
    const fs::path file = root / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  std::optional<unsigned> quota() { return quotaCpus(root.string()); }
};

// The same files under the root of the current drive of another system are
// not control groups: there the quota is never read.
class CpuQuotaAnywhere : public CpuQuota {
protected:
  // Replaces the skipping SetUp, so the body runs on every system.
  void SetUp() override { fs::create_directories(root); }
};

TEST_F(CpuQuotaAnywhere, ReadOnLinuxOnly) {
  write("proc/self/cgroup", "0::/job\n");
  write("proc/self/mountinfo", "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
  write("sys/fs/cgroup/job/cpu.max", "100000 100000\n");
#if defined(__linux__)
  EXPECT_EQ(quota(), 1u);
#else
  EXPECT_EQ(quota(), std::nullopt);
#endif
}

TEST_F(CpuQuota, UnifiedHierarchyTakesTheTightestAncestor) {
  write("proc/self/cgroup", "0::/farm/job7\n");
  write("proc/self/mountinfo", "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
  write("sys/fs/cgroup/cpu.max", "max 100000\n");
  write("sys/fs/cgroup/farm/cpu.max", "300000 100000\n");
  write("sys/fs/cgroup/farm/job7/cpu.max", "max 100000\n");
  EXPECT_EQ(quota(), 3u);
  // 1.2 rounds up to 2, now tighter than the parent's 3.
  write("sys/fs/cgroup/farm/job7/cpu.max", "120000 100000\n");
  EXPECT_EQ(quota(), 2u);
}

TEST_F(CpuQuota, VersionOneControllerInAContainer) {
  // The container sees its own group as the root of the mount.
  write("proc/self/cgroup", "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/\n");
  write("proc/self/mountinfo",
        "33 32 0:30 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid master:12 - cgroup cgroup "
        "rw,cpu,cpuacct\n"
        "36 32 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n");
  write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000\n");
  write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  // Read by mistake, this would give 0.1, rounded up to 1, instead of the expected 2.
  write("sys/fs/cgroup/memory/cpu.cfs_quota_us", "10000\n"); // not a cpu hierarchy
  write("sys/fs/cgroup/memory/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(quota(), 2u);
}

TEST_F(CpuQuota, NoQuotaOrNothingReadable) {
  // Nothing is written yet, so even the group list is absent.
  EXPECT_EQ(quota(), std::nullopt);
  write("proc/self/cgroup", "1:cpu:/\n0::/\n");
  write("proc/self/mountinfo", "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                               "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
  write("sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n");
  write("sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(quota(), std::nullopt);
  // Both hierarchies mounted: the tighter quota holds.
  write("sys/fs/cgroup/unified/cpu.max", "400000 100000\n");
  write("sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000\n");
  EXPECT_EQ(quota(), 2u);
}

#if defined(__linux__)
TEST(CpuBudget, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const unsigned all = affinityCpus();
  EXPECT_EQ(all, unsigned(CPU_COUNT(&saved)));
  EXPECT_GE(cpuBudget(), 1u);
  EXPECT_LE(cpuBudget(), all);

  // Picks the lowest processor in the saved mask, so the pinned mask stays within what was
  // allowed.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // Both values are taken while pinned; the checks wait until the mask is restored.
  const unsigned pinned = affinityCpus();
  const unsigned budget = cpuBudget();
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(budget, 1u);
}
#endif

} // namespace
} // namespace zarvik
