// Digital melt and CRT curvature: every output pixel is a bilinear sample of
// the working frame at a displaced position, written into the scratch frame.
#include "stages/Warp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/Choices.h"
#include "engine/FrameSeed.h"
#include "engine/Numeric.h"
#include "engine/Vector.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

// What one call derives from the settings and the frame size.
struct WarpPlan {
  std::int32_t width, height;
  double cx, cy, rx, ry; // frame centre and half size, at least half a pixel
  bool curve;
  double k; // curvature strength, 0.3 * crtCurvature
  bool melt;
  bool horizontal;
  std::int32_t band;
  double meltScale; // -melt * meltDistance
  double scale;     // render scale along the melt axis
  std::uint32_t seed;
};

WarpPlan makePlan(const Frame &work, const Settings &s, double time, double scaleX, double scaleY) {
  WarpPlan p{};
  p.width = work.width;
  p.height = work.height;
  p.cx = (work.width - 1) / 2.0;
  p.cy = (work.height - 1) / 2.0;
  p.rx = std::max(p.cx, 0.5);
  p.ry = std::max(p.cy, 0.5);
  p.curve = s.crtCurvature > 0;
  p.k = 0.3 * s.crtCurvature;
  p.melt = s.melt > 0;
  p.horizontal = MeltAxis(s.meltAxis) == MeltAxis::Horizontal;
  p.band = p.horizontal ? bandLength(s.block, scaleY, work.height)
                        : bandLength(s.block, scaleX, work.width);
  p.meltScale = -s.melt * s.meltDistance;
  p.scale = p.horizontal ? scaleX : scaleY;
  p.seed = frameSeed(s, time);
  return p;
}

// Clamps a sample coordinate to [0, hi]; NaN (from infinite settings) goes to
// 0 so that the integer part below is always defined.
double clampCoord(double c, double hi) { return c > 0 ? std::min(c, hi) : 0.0; }

// The four channels interpolated at once, the same operations per channel.
simd::F4 bilinear(const Frame &f, double u, double v) {
  u = clampCoord(u, f.width - 1);
  v = clampCoord(v, f.height - 1);
  const std::int32_t x0 = std::int32_t(u), y0 = std::int32_t(v);
  const std::int32_t x1 = std::min(x0 + 1, f.width - 1), y1 = std::min(y0 + 1, f.height - 1);
  const float fx = float(u - x0), fy = float(v - y0);
  const simd::F4 p00 = simd::load(f.at(x0, y0));
  const simd::F4 p10 = simd::load(f.at(x1, y0));
  const simd::F4 p01 = simd::load(f.at(x0, y1));
  const simd::F4 p11 = simd::load(f.at(x1, y1));
  const simd::F4 top = p00 + (p10 - p00) * fx;
  const simd::F4 bottom = p01 + (p11 - p01) * fx;
  return top + (bottom - top) * fy;
}

// The curvature's terms that depend on the column alone, and those of one
// row. With the column and row as offsets from the centre in half sizes (nx
// and ny, -1 to 1 inside the frame), the sample point is
//   x = cx + (cx * nx) * (1 + k * ny^2), y = cy + (cy * ny) * (1 + k * nx^2).
struct CurveColumns {
  std::vector<double> scaledX;  // cx * nx
  std::vector<double> stretchY; // 1 + k * nx^2
};

struct CurveRow {
  double scaledY = 0;  // cy * ny
  double stretchX = 1; // 1 + k * ny^2
};

CurveColumns curveColumns(const WarpPlan &p) {
  CurveColumns c;
  if (!p.curve) return c;
  c.scaledX.resize(std::size_t(p.width));
  c.stretchY.resize(std::size_t(p.width));
  for (std::int32_t x = 0; x < p.width; ++x) {
    const double nx = (x - p.cx) / p.rx;
    c.scaledX[std::size_t(x)] = p.cx * nx;
    c.stretchY[std::size_t(x)] = 1 + p.k * (nx * nx);
  }
  return c;
}

CurveRow curveRow(const WarpPlan &p, std::int32_t y) {
  const double ny = (y - p.cy) / p.ry;
  return {p.cy * ny, 1 + p.k * (ny * ny)};
}

simd::F4 warpPixel(const Frame &work, const WarpPlan &p, const CurveColumns &columns,
                   const CurveRow &row, std::int32_t x, std::int32_t y, float bandValue) {
  double u = x, v = y;
  const Pixel &own = work.at(x, y);
  if (p.curve) {
    u = p.cx + columns.scaledX[std::size_t(x)] * row.stretchX;
    v = p.cy + row.scaledY * columns.stretchY[std::size_t(x)];
    if (u < 0 || v < 0 || u > p.width - 1 || v > p.height - 1) return simd::F4{0, 0, 0, own.a};
  }
  if (p.melt) {
    const double l = std::clamp(double(luma(own)), 0.0, 1.0);
    const double d = p.meltScale * (0.6 * l + 0.4 * double(bandValue));
    if (p.horizontal)
      u += d * p.scale;
    else
      v += d * p.scale;
  }
  return bilinear(work, u, v);
}

// Random value of each band index along the melt axis: one entry per row
// ("Horizontal") or per column ("Vertical"); empty when the melt is off.
std::vector<float> bandValues(const WarpPlan &p) {
  std::vector<float> values;
  if (!p.melt) return values;
  values.resize(std::size_t(p.horizontal ? p.height : p.width));
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = toUnit(hash32(p.seed ^ hash32(std::uint32_t(std::int32_t(i) / p.band))));
  return values;
}

} // namespace

void warpEnhancements(Frame &work, Frame &scratch, const Settings &s, double time, double scaleX,
                      double scaleY, const Abort &abort) {
  fitScratch(scratch, work.width, work.height);
  const WarpPlan plan = makePlan(work, s, time, scaleX, scaleY);
  const std::vector<float> bands = bandValues(plan);
  const CurveColumns columns = curveColumns(plan);
  const Frame &src = work;
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y) {
                   Pixel *out = scratch.row(y);
                   const CurveRow curve = plan.curve ? curveRow(plan, y) : CurveRow{};
                   for (std::int32_t x = 0; x < plan.width; ++x) {
                     const float r = !plan.melt        ? 0.0f
                                     : plan.horizontal ? bands[std::size_t(y)]
                                                       : bands[std::size_t(x)];
                     simd::store(out[x], warpPixel(src, plan, columns, curve, x, y, r));
                   }
                 }
               });
  std::swap(work, scratch);
}

} // namespace zarvik
