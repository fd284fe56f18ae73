#pragma once

#include <cstdint>
#include <vector>

#include "engine/Frame.h"

namespace zarvik {

// Block grid of motion vectors, row-major.
struct MotionField {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::int32_t blockWidth = 1;
  std::int32_t blockHeight = 1;
  std::vector<Vector> vectors;

  bool empty() const { return vectors.empty(); }
  // The covering block's vector, clamped to the grid; (0, 0, 0) when empty.
  Vector at(std::int32_t x, std::int32_t y) const;
};

} // namespace zarvik
