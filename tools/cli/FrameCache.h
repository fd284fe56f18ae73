// Source frames held for the renders that still need them. Each frame comes
// with the number of renders that will read it and leaves when the last one
// is done, so what is held is bounded by what the plug-in asked for, not by
// the clip's length.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace zarvik::tool {

template <class T> class FrameCache {
public:
  void put(int frame, std::shared_ptr<T> value, int uses) {
    if (uses <= 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    entries[frame] = Entry{std::move(value), uses};
    peakSize = std::max(peakSize, entries.size());
  }
  std::shared_ptr<T> get(int frame) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = entries.find(frame);
    return it == entries.end() ? nullptr : it->second.value;
  }
  bool has(int frame) const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.count(frame) != 0;
  }
  // One reader is done with the frame.
  void release(int frame) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = entries.find(frame);
    if (it != entries.end() && --it->second.uses <= 0) entries.erase(it);
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
  }
  std::size_t peak() const {
    std::lock_guard<std::mutex> lock(mutex);
    return peakSize;
  }

private:
  struct Entry {
    std::shared_ptr<T> value;
    int uses = 0;
  };
  mutable std::mutex mutex;
  std::map<int, Entry> entries;
  std::size_t peakSize = 0;
};

} // namespace zarvik::tool
