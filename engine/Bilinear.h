// Bilinear sampling of a frame view with edge clamping, shared by the motion
// datamosh and the feedback echoes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/Frame.h"

namespace zarvik {

// Clamps a coordinate to [0, limit - 1]; NaN and negative values become 0.
inline double clampCoordinate(double v, std::int32_t limit) {
  return v > 0 ? std::min(v, double(limit - 1)) : 0.0;
}

// One axis of the interpolation: a fraction at or below 0 gives a, at or above
// 1 gives b.
inline Pixel mixAxis(const Pixel &a, const Pixel &b, float f) {
  if (f <= 0.0f) return a;
  if (f >= 1.0f) return b;
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f,
          a.a + (b.a - a.a) * f};
}

// The view sampled at (px, py); points beyond the edges repeat the edge pixels.
// Always inlined: called out of line, the pixel travels back through the stack
// and the callers' per-pixel loops spend most of their time there.
[[gnu::always_inline]] inline Pixel bilinear(const FrameView &view, double px, double py) {
  px = clampCoordinate(px, view.width);
  py = clampCoordinate(py, view.height);
  const std::int32_t i = std::clamp(std::int32_t(px), 0, view.width - 1);
  const std::int32_t j = std::clamp(std::int32_t(py), 0, view.height - 1);
  const float fx = float(px - i);
  const float fy = float(py - j);
  const std::int32_t i1 = i + 1 < view.width ? i + 1 : i;
  const std::int32_t j1 = j + 1 < view.height ? j + 1 : j;
  const Pixel *row0 = view.row(j);
  const Pixel *row1 = view.row(j1);
  return mixAxis(mixAxis(row0[i], row0[i1], fx), mixAxis(row1[i], row1[i1], fx), fy);
}

} // namespace zarvik
