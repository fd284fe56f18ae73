// The benchmark picture of the standalone programs: gradients, texture and
// blocks; shift moves it sideways, so that a shifted copy serves as history
// with real motion.
#pragma once

#include <cstdint>

#include "engine/Frame.h"
#include "engine/Numeric.h"

namespace zarvik::bench {

inline Frame benchPicture(std::int32_t width, std::int32_t height, std::int32_t shift) {
  Frame f(width, height, Uninitialized{});
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t sx = x + shift;
      const float n = toUnit(cellHash(3, std::uint32_t(sx), std::uint32_t(y), 1));
      f.at(x, y) = {0.7f * float(sx & 1023) / 1023.0f + 0.3f * n, float(y) / float(height),
                    ((sx / 64) + (y / 48)) % 3 == 0 ? 0.85f : 0.25f * n, 1.0f};
    }
  return f;
}

} // namespace zarvik::bench
