/*
 * Copies a block of memory with a fixed set of threads that outlive each copy. copy() publishes
 * the job, raises generation and joins in through drain(), where every thread claims chunks from
 * one shared counter. It returns once each worker has counted itself in done, so calls must not
 * overlap. Two helpers turn page faults into a benchmark counter.
 */
#include "bench/FastCopy.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace zarvik::bench {

FastCopy::FastCopy(unsigned threads) : count(threads < 1 ? 1 : threads) {
  for (unsigned i = 1; i < count; ++i)
    workers.emplace_back([this] {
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
        drain();
        done.fetch_add(1, std::memory_order_release);
      }
    });
}

FastCopy::~FastCopy() {
  stop.store(true);
  for (std::thread &t : workers)
    t.join();
}

void FastCopy::drain() {
  for (;;) {
    // Claims may run past the end, which only ends the loop: 600 KiB gives chunks at 0, 256 and
    // 512 KiB, the last 88 KiB long.
    const std::size_t b0 = next.fetch_add(chunk, std::memory_order_relaxed);
    if (b0 >= bytes) return;
    const std::size_t n = std::min(chunk, bytes - b0);
    std::memcpy(static_cast<char *>(dst) + b0, static_cast<const char *>(src) + b0, n);
  }
}

void FastCopy::copy(void *d, const void *s, std::size_t n) {
  dst = d;
  src = s;
  bytes = n;
  next.store(0, std::memory_order_relaxed);
  done.store(0, std::memory_order_relaxed);
  // The release pairs with the workers' acquire, so the job fields must be written before it.
  generation.fetch_add(1, std::memory_order_release);
  drain();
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
