/*
 * Finds an earlier frame by scanning the list in order.
 */
#include "engine/History.h"

namespace zarvik {

// The result points into list, so keep list unchanged while using it.
const FrameView *findHistory(const std::vector<HistoryFrame> &list, double x, double t,
                             std::int32_t width, std::int32_t height) {
  if (x == t) return nullptr;
  for (const HistoryFrame &h : list)
    if (h.time == x && fits(h.view, width, height)) return &h.view;
  return nullptr;
}

} // namespace zarvik
