/*
 * Threads share one queue under a mutex: post adds at the back and wakes one thread, which takes
 * from the front.
 */
#include "tools/cli/Workers.h"

#include <algorithm>

namespace zarvik::tool {

Workers::Workers(int count) {
  threads.reserve(std::size_t(std::max(1, count)));
  for (int i = 0; i < std::max(1, count); ++i)
    threads.emplace_back([this] { work(); });
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  wake.notify_all();
  for (std::thread &t : threads)
    t.join();
}

void Workers::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    waiting.push_back(std::move(task));
  }
  wake.notify_one();
}

void Workers::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return closing || !waiting.empty(); });
      // Reached with an empty queue only when closing, so tasks already posted still run before
      // the threads end.
      if (waiting.empty()) return;
      task = std::move(waiting.front());
      waiting.pop_front();
    }
    // Run without the lock, so other threads can take or post tasks meanwhile.
    task();
  }
}

} // namespace zarvik::tool
