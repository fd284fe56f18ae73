// Path families, keys and preparation of the pixel sort; internal to the sort
// stage and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Choices.h"
#include "engine/Frame.h"
#include "engine/Settings.h"
#include "stages/Motion.h"

namespace zarvik::sorting {

enum class Family { Rows, Columns, Rising, Falling, Curves, Motion };

using Key = SortKey;

// Family chosen by `direction`; Motion is not yet resolved.
Family directionFamily(std::int32_t direction);
using zarvik::descending;

// Rows, columns or one of the diagonals, from the summed motion vectors.
Family resolveMotion(const MotionField &field);

Key sortKey(std::int32_t key);

// The key of one run pixel; 0 for colours that are not finite.
using KeyFunction = float (*)(const Pixel &);
KeyFunction keyFunction(Key key);
float keyOf(const Pixel &p, Key key);

// How a frame is cut into paths. offsets holds, for the sine curves, each
// column's row offset already reduced to [0, height).
struct PathSet {
  Family family = Family::Rows;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::int32_t> offsets;

  std::int32_t count() const;
  // Replaces out with the frame pixel indices of path p in path order.
  void collect(std::int32_t p, std::vector<std::int32_t> &out) const;
};

// Row offsets of the sine curves for every column.
std::vector<std::int32_t> curveOffsets(std::int32_t width, std::int32_t height, double curve,
                                       double time, double scaleX, double scaleY);

// Lower and upper luminance threshold after the drift at this time.
struct Thresholds {
  double lo, hi;
};
Thresholds thresholds(const Settings &s, double time);

} // namespace zarvik::sorting
