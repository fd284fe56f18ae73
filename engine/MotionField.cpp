/*
 * Looks up the motion vector for a pixel position.
 */
#include "engine/MotionField.h"

#include <algorithm>
#include <cstddef>

namespace zarvik {

Vector MotionField::at(std::int32_t x, std::int32_t y) const {
  if (vectors.empty()) return {0, 0, 0};
  // With blockWidth 16 and 10 columns, x = 170 gives 10, clamped to 9.
  const std::int32_t c = std::clamp(x / blockWidth, 0, columns - 1);
  const std::int32_t r = std::clamp(y / blockHeight, 0, rows - 1);
  return vectors[std::size_t(r) * std::size_t(columns) + std::size_t(c)];
}

} // namespace zarvik
