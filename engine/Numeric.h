#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/Frame.h"
#include "engine/Hash.h"
#include "engine/Rounding.h"

namespace zarvik {

// A whole number held in a double, reduced modulo 2^32 (two's complement for
// negative values).
inline std::uint32_t wrap32(double v) {
  constexpr double m = 4294967296.0;
  return std::uint32_t(std::fmod(std::fmod(v, m) + m, m));
}

// Un-premultiplied Rec. 709 luminance; 0 when not finite or transparent.
inline float luma(const Pixel &p) {
  const float y = (p.r * 0.2126f + p.g * 0.7152f) + p.b * 0.0722f;
  float l;
  if (p.a == 1.0f)
    l = y;
  else if (p.a > 0.000001f)
    l = y / p.a;
  else
    l = 0.0f;
  return std::isfinite(l) ? l : 0.0f;
}

// Blend of two pixels with exact ends.
inline Pixel lerp(const Pixel &p, const Pixel &q, float t) {
  if (t == 0.0f) return p;
  if (t == 1.0f) return q;
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
          p.a + (q.a - p.a) * t};
}

// A full-resolution length converted to the render scale, at least 1 and at
// most limit.
inline std::int32_t scaledLength(double n, double scale, std::int32_t limit) {
  const double c = std::clamp(n, 1.0, 8192.0);
  const double s = roundHalfAway(c * scale);
  if (!(s > 0)) return 1;
  return std::int32_t(std::min(s, double(limit)));
}

// The length of a band of block full-resolution pixels at render scale,
// rounded, at least 1. Bands longer than the frame all behave as one band, so
// the limit keeps the conversion to an integer in range without changing any
// band index. Unlike scaledLength the block is not clamped first.
inline std::int32_t bandLength(double block, double scale, std::int32_t limit) {
  const double n = roundHalfAway(block * scale);
  if (!(n >= 1)) return 1;
  return std::int32_t(std::min(n, double(limit)));
}

// A channel value divided by its alpha: c when alpha is exactly 1, c / alpha
// above 1e-6, otherwise 0.
inline float unpremultiply(float c, float a) {
  if (a == 1.0f) return c;
  if (a > 0.000001f) return c / a;
  return 0.0f;
}

} // namespace zarvik
