#include "bench/FastCopy.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace zarvik::bench {

FastCopy::FastCopy(unsigned threads) : count(threads < 1 ? 1 : threads) {
  for (unsigned i = 1; i < count; ++i)
    workers.emplace_back([this, i] {
      unsigned seen = 0;
      for (;;) {
        unsigned g;
        // Yielding keeps the core to this thread unless another process
        // wants it: on a shared machine a thread spinning through its time
        // slice would hold up the whole copy.
        while ((g = generation.load(std::memory_order_acquire)) == seen) {
          if (stop.load(std::memory_order_relaxed)) return;
          std::this_thread::yield();
        }
        seen = g;
        band(i);
        done.fetch_add(1, std::memory_order_release);
      }
    });
}

FastCopy::~FastCopy() {
  stop.store(true);
  for (std::thread &t : workers)
    t.join();
}

void FastCopy::band(unsigned index) {
  // Bands in whole cache lines.
  const std::size_t lines = (bytes + 63) / 64;
  const std::size_t b0 = std::min(bytes, lines * index / count * 64);
  const std::size_t b1 = std::min(bytes, lines * (index + 1) / count * 64);
  std::memcpy(static_cast<char *>(dst) + b0, static_cast<const char *>(src) + b0, b1 - b0);
}

void FastCopy::copy(void *d, const void *s, std::size_t n) {
  dst = d;
  src = s;
  bytes = n;
  done.store(0, std::memory_order_relaxed);
  generation.fetch_add(1, std::memory_order_release);
  band(0);
  while (done.load(std::memory_order_acquire) != count - 1)
    std::this_thread::yield();
}

long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

void countFaults(benchmark::State &state, long faults) {
  state.counters["faults"] =
      double(faults) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

} // namespace zarvik::bench
