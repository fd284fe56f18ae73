/*
 * Builds and compares cache keys and keeps one list of converted frames behind a mutex. historyKey
 * turns a fetched image into a key, find scans the list for an equal one, and keep swaps in a
 * whole new list. Since find hands out a shared_ptr, a frame already found outlives a keep or
 * clear made by another render.
 */
#include "shell/HistoryCache.h"

#include <utility>

#include "shell/Image.h"

namespace zarvik::shell {

// Times are compared exactly, without tolerance. A NaN time equals nothing, itself included, so
// such a key is never found.
bool HistoryKey::operator==(const HistoryKey &o) const {
  return clip == o.clip && time == o.time && bounds.x1 == o.bounds.x1 && bounds.y1 == o.bounds.y1 &&
         bounds.x2 == o.bounds.x2 && bounds.y2 == o.bounds.y2 && rowBytes == o.rowBytes &&
         bytesPerComponent == o.bytesPerComponent && components == o.components &&
         unpremultiplied == o.unpremultiplied && opaque == o.opaque && identifier == o.identifier;
}

bool historyKey(const Image &image, OfxImageClipHandle clip, double time, HistoryKey &key) {
  if (image.identifier.empty()) return false;
  key = {clip,
         time,
         image.bounds,
         image.rowBytes,
         image.bytesPerComponent,
         image.components,
         image.unpremultiplied,
         image.opaque,
         image.identifier};
  return true;
}

std::shared_ptr<const Frame> HistoryCache::find(const HistoryKey &key) const {
  const std::lock_guard lock(mutex);
  for (const Entry &e : kept)
    if (e.first == key) return e.second;
  return nullptr;
}

void HistoryCache::keep(std::vector<Entry> entries) {
  std::vector<Entry> old;
  {
    const std::lock_guard lock(mutex);
    old = std::exchange(kept, std::move(entries));
  }
  // The old frames are freed outside the lock.
}

void HistoryCache::clear() { keep({}); }

} // namespace zarvik::shell
