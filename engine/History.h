#pragma once

#include <cstdint>
#include <vector>

#include "engine/Frame.h"

namespace zarvik {

// An earlier source frame and its time; the caller owns the pixels.
struct HistoryFrame {
  double time = 0;
  FrameView view;
};

// What the caller supplies besides the source frame.
struct Inputs {
  std::vector<HistoryFrame> history;
  const Frame *mask = nullptr;
  double first = 0;
  double last = 0;
};

// The first entry whose time equals x exactly, with pixels and the given size;
// null when x is the render time t or nothing qualifies.
const FrameView *findHistory(const std::vector<HistoryFrame> &list, double x, double t,
                             std::int32_t width, std::int32_t height);

} // namespace zarvik
