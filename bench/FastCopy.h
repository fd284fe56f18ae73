// The fastest frame copy this machine allows, as the yardstick of the
// ratios: threads already running that spin (yielding) between copies, so
// that none waits to be woken inside the timing, claiming 256 KiB chunks in
// turn, so that a thread another process holds up delays one chunk only. The constructing thread
// takes part. Pin the process with taskset; pinning each thread to one core made the copy ten times
// slower on a shared machine, as a pinned thread cannot leave a core another process holds. The
// threads spin, so keep one only while it is measured.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace zarvik::bench {

class FastCopy {
public:
  explicit FastCopy(unsigned threads);
  ~FastCopy();
  FastCopy(const FastCopy &) = delete;
  FastCopy &operator=(const FastCopy &) = delete;

  // Copies bytes from src to dst on every thread; returns when all are done.
  void copy(void *dst, const void *src, std::size_t bytes);

private:
  void drain(); // copies chunks until none is left

  static constexpr std::size_t chunk = std::size_t(256) << 10;

  unsigned count;
  std::vector<std::thread> workers;
  std::atomic<unsigned> generation{0};
  std::atomic<unsigned> done{0};
  std::atomic<std::size_t> next{0}; // first byte not yet claimed
  std::atomic<bool> stop{false};
  void *dst = nullptr;
  const void *src = nullptr;
  std::size_t bytes = 0;
};

// Page faults (minor and major) of this process so far.
long pageFaults();

// Reports faults over the state's iterations as "faults" per iteration.
void countFaults(benchmark::State &state, long faults);

} // namespace zarvik::bench
