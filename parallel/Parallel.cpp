// Placeholder: serial execution until the worker pool lands.
#include "parallel/Parallel.h"

#include <atomic>
#include <thread>

namespace zarvik {
namespace {
std::atomic<unsigned> threadCap{0};
}

void parallelRows(std::int32_t rows, std::int64_t, const Abort& abort,
                  const std::function<void(std::int32_t, std::int32_t)>& body) {
  for (std::int32_t y = 0; y < rows; ++y) {
    if (abort && abort()) throw Cancelled{};
    body(y, y + 1);
  }
}

unsigned renderThreads() {
  unsigned h = std::thread::hardware_concurrency();
  if (h == 0) h = 1;
  if (h > 64) h = 64;
  const unsigned cap = threadCap.load(std::memory_order_relaxed);
  return cap == 0 ? h : (cap < h ? cap : h);
}

void setRenderThreads(unsigned n) { threadCap.store(n, std::memory_order_relaxed); }

void stopRenderThreads() {}

} // namespace zarvik
