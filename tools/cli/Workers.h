// A fixed set of threads, started once and kept for a whole run, that take
// tasks in the order they are given.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvik::tool {

class Workers {
public:
  explicit Workers(int count);
  // Runs the tasks still waiting, then ends the threads.
  ~Workers();
  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;

  int size() const { return int(threads.size()); }
  // The task must not throw.
  void post(std::function<void()> task);

private:
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> waiting;
  bool closing = false;
  std::vector<std::thread> threads;
  void work();
};

} // namespace zarvik::tool
