#pragma once

#include <vector>

#include "engine/Frame.h"
#include "engine/History.h"
#include "engine/Settings.h"
#include "engine/Vector.h"

namespace zarvik {

// One prepared echo tap.
struct Echo {
  const FrameView *view = nullptr;
  double tap = 0;
  double cosAngle = 1, sinAngle = 0;
  double zoom = 1;
  double weight = 0;
  std::vector<double> columnX;
};

struct Echoes {
  std::vector<Echo> taps;
  double weightSum = 0;
};

Echoes prepareEchoes(const std::vector<HistoryFrame> &history, const std::vector<double> &echoTimes,
                     const Settings &s, double time, std::int32_t width, std::int32_t height,
                     double scaleX);

// Layers the prepared echoes over the working frame; does nothing when the
// weight sum is not positive.
void echoPass(Frame &work, const Echoes &echoes, const Settings &s, double scaleY,
              const Abort &abort);
// The same with the row loop of the given width (the widest that runs when
// it does not), for the tests that compare the loops.
void echoPass(Frame &work, const Echoes &echoes, const Settings &s, double scaleY,
              const Abort &abort, simd::Width width);

} // namespace zarvik
