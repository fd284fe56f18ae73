// Inline rounding that gives exactly the result of std::round on floats
// without a library call per pixel (baseline x86-64 has no rounding
// instruction), so pixel loops stay branch-light.
#pragma once

#include <cmath>
#include <cstdint>

namespace zarvik {

// Nearest whole number, halves away from zero, sign of zero kept; values of
// magnitude 2^23 and above (and infinities, NaN) are returned unchanged.
inline float roundHalfAway(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return v;
  const float t = float(std::int32_t(v)); // towards zero, exact in this range
  const float f = v - t;                  // the fraction, exact
  const float up = f >= 0.5f ? 1.0f : 0.0f;
  const float down = f <= -0.5f ? 1.0f : 0.0f;
  return std::copysign((t + up) - down, v);
}

} // namespace zarvik
