// The process's threads as the system lists them, and a scope that narrows
// the calling thread's processors; for tests of how many workers run.
#pragma once

// Linux only: the thread list and the masks are those of Linux.
#if defined(__linux__)
#include <sched.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace zarvik::test {

// Threads of this process, once threads that were joined have left the list.
// A joined thread can stay listed for a while on a loaded machine (it is
// still leaving the kernel), so the count must hold for 50 ms.
inline std::size_t processThreads() {
  const auto count = [] {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::size_t(std::distance(begin(tasks), end(tasks)));
  };
  std::size_t now = count();
  for (int i = 0, same = 0; i < 400 && same < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::size_t next = count();
    same = next == now ? same + 1 : 0;
    now = next;
  }
  return now;
}

// The threads before a test starts any: one thread is started and joined
// first, so that a helper thread a runtime starts with the first thread
// (a sanitizer's) is already counted.
inline std::size_t threadsBefore() {
  std::thread([] {}).join();
  return processThreads();
}

// The calling thread's affinity narrowed to its first n processors, restored
// at the end of the scope.
class Pinned {
public:
  explicit Pinned(int n) {
    sched_getaffinity(0, sizeof saved, &saved);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    ok = sched_setaffinity(0, sizeof some, &some) == 0;
  }
  ~Pinned() { sched_setaffinity(0, sizeof saved, &saved); }
  Pinned(const Pinned &) = delete;
  Pinned &operator=(const Pinned &) = delete;
  bool ok = false;

private:
  cpu_set_t saved;
};

} // namespace zarvik::test
#endif
