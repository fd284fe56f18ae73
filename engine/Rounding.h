// Inline rounding that gives exactly the result of a correct std::round
// without a library call per pixel (baseline x86-64 has no rounding
// instruction), so pixel loops stay branch-light. The double form also stands
// in for the C runtime's round, which some runtimes get wrong next to one
// half (one of them rounds 0.49999999999999994 to 1).
#pragma once

#include <cmath>
#include <cstdint>

namespace zarvik {

namespace detail {

// Nearest whole number, halves away from zero, sign of zero kept; values of
// magnitude limit and above (whole already), infinities and NaN are returned
// unchanged. Whole is a signed integer type that holds every value below
// limit.
template <class Real, class Whole> Real roundHalfAway(Real v, Real limit) {
  if (!(std::fabs(v) < limit)) return v;
  const Real t = Real(Whole(v)); // towards zero, exact in this range
  const Real f = v - t;          // the fraction, exact
  const Real up = f >= Real(0.5) ? Real(1) : Real(0);
  const Real down = f <= Real(-0.5) ? Real(1) : Real(0);
  return std::copysign((t + up) - down, v);
}

} // namespace detail

inline float roundHalfAway(float v) {
  return detail::roundHalfAway<float, std::int32_t>(v, 8388608.0f); // 2^23
}

inline double roundHalfAway(double v) {
  return detail::roundHalfAway<double, std::int64_t>(v, 4503599627370496.0); // 2^52
}

} // namespace zarvik
