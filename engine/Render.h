#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/Frame.h"
#include "engine/History.h"
#include "engine/MotionField.h"
#include "engine/Settings.h"
#include "engine/Temporal.h"

namespace zarvik {

// Everything one render derives before its stages run, and the two frames the
// stages work on. Built by the pipeline, read by the facilities.
struct Render {
  const Frame &source;
  const Settings &s;
  double time, scaleX, scaleY;
  const Abort &abort;
  std::vector<HistoryFrame> history;
  TemporalPlan plan;
  MotionField field;
  const FrameView *delay = nullptr;
  std::array<const FrameView *, 3> freeze{};
  std::uint32_t seed = 0;
  Frame work, scratch;

  const FrameView *find(double x) const {
    return findHistory(history, x, time, source.width, source.height);
  }
};

} // namespace zarvik
