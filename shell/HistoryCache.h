// Converted history frames kept from one render of an instance to the next,
// so that a host that hands out the same image again is not converted again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abi/Ofx.h"
#include "engine/Frame.h"

namespace zarvik::shell {

class Image;

// What makes a converted frame the same one again: the host's unique image
// identifier together with the clip, time and the image's layout. An image
// without an identifier has no key and is never kept.
struct HistoryKey {
  OfxImageClipHandle clip = nullptr;
  double time = 0;
  OfxRectI bounds{0, 0, 0, 0};
  std::int32_t rowBytes = 0;
  std::int32_t bytesPerComponent = 0;
  std::int32_t components = 0;
  bool unpremultiplied = false;
  bool opaque = false;
  std::string identifier;

  bool operator==(const HistoryKey &other) const;
};

// The key of a fetched image; false when the host gave it no identifier.
bool historyKey(const Image &image, OfxImageClipHandle clip, double time, HistoryKey &key);

// The frames one render converted or reused. It holds no more than that
// render needed at once, so it stays within what the frame-memory recycler
// keeps anyway. Shared by the renders of one instance, which may run at once.
class HistoryCache {
public:
  using Entry = std::pair<HistoryKey, std::shared_ptr<const Frame>>;

  // The frame kept under key, or null.
  std::shared_ptr<const Frame> find(const HistoryKey &key) const;
  // Replaces what is kept by the frames of the render that just converted
  // its history.
  void keep(std::vector<Entry> entries);
  void clear();

private:
  mutable std::mutex mutex;
  std::vector<Entry> kept;
};

} // namespace zarvik::shell
