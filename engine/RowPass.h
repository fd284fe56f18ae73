#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/Frame.h"

namespace zarvik {

// A pass set up once for the frame and then run on any range of rows,
// y0 <= y < y1: it reads those rows of from and writes them to to, which is
// the same frame for a pass that works in place. Runs of such passes share
// one parallel job: each range goes through all of them while it is in cache.
struct RowPass {
  std::function<void(const Frame &from, Frame &to, std::int32_t y0, std::int32_t y1)> run;
  bool inPlace = true;
};

using RowPasses = std::vector<RowPass>;

// The rows a pass reads around each row it writes: above and below it, or
// any row of the frame.
struct Footprint {
  std::int32_t above = 0, below = 0;
  bool wholeFrame = true;

  constexpr bool rowLocal() const { return !wholeFrame && above == 0 && below == 0; }
};

inline constexpr Footprint ownRows{0, 0, false};
inline constexpr Footprint anyRow{};

} // namespace zarvik
