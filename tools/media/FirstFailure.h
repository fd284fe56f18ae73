// The first failure of work spread over several threads: kept when it
// happens, so that every other thread stops at its next step and the run
// ends with that failure, not with one it caused.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace zarvik::tool {

class FirstFailure {
public:
  // Keeps the exception being handled, unless one is kept already.
  void keep() { keep(std::current_exception()); }
  void keep(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex);
    if (first) return;
    first = std::move(failure);
    failed.store(true, std::memory_order_release);
  }
  bool happened() const { return failed.load(std::memory_order_acquire); }
  // Throws the failure kept, if any.
  void rethrow() const {
    if (!happened()) return;
    std::exception_ptr kept;
    {
      std::lock_guard<std::mutex> lock(mutex);
      kept = first;
    }
    std::rethrow_exception(kept);
  }

private:
  mutable std::mutex mutex;
  std::exception_ptr first;
  std::atomic<bool> failed{false};
};

} // namespace zarvik::tool
