// The progress line: frame, frames per second and time left (at the pace
// the JSON progress gives), redrawn in place on a terminal; nothing at all
// when standard error is not one.
#pragma once

#include <chrono>

namespace zarvik::tool {

class Progress {
public:
  Progress(int total, bool enabled);
  ~Progress();
  void update(int done);
  void finish();

private:
  using Clock = std::chrono::steady_clock;
  int total;
  bool enabled;
  bool drawn = false;
  Clock::time_point start = Clock::now();
  Clock::time_point lastDraw{};
  double firstFrame = -1; // seconds from the start to the first frame, -1 before it
};

// Whether standard error is a terminal.
bool progressWanted();

} // namespace zarvik::tool
