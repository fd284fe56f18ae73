// Inline rounding that gives exactly the result of a correct std::round
// without a library call per pixel (baseline x86-64 has no rounding
// instruction), so pixel loops stay branch-light. The double form also stands
// in for the C runtime's round, which some runtimes get wrong next to one
// half (one of them rounds 0.49999999999999994 to 1).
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

// The same for doubles: values of magnitude 2^52 and above are whole already.
inline double roundHalfAway(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return v;
  const double t = double(std::int64_t(v)); // towards zero, exact in this range
  const double f = v - t;                   // the fraction, exact
  const double up = f >= 0.5 ? 1.0 : 0.0;
  const double down = f <= -0.5 ? 1.0 : 0.0;
  return std::copysign((t + up) - down, v);
}

} // namespace zarvik
