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

// clampCoord on four lanes.
[[gnu::always_inline]] inline simd::D4 clampCoords(simd::D4 c, double hi) {
  const simd::D4 top = simd::splat(hi);
  const simd::D4 below = simd::select(top < c, top, c);
  return simd::select(simd::splat(0.0) < c, below, simd::splat(0.0));
}

// Four pixels from x on: the sample positions in the lanes of one vector,
// each lane with warpPixel's operations in its order, then the bilinear
// samples pixel by pixel as bilinear does.
[[gnu::always_inline]] inline void warpQuad(const Frame &work, Pixel *out, const WarpPlan &p,
                                            const CurveColumns &columns, const CurveRow &row,
                                            const std::vector<float> &bands, std::int32_t x,
                                            std::int32_t y) {
  using namespace simd;
  const Pixel *own = work.row(y) + x;
  const D4 xs = D4{0, 1, 2, 3} + double(x);
  D4 u = xs, v = splat(double(y));
  L4 outside = {};
  if (p.curve) {
    u = p.cx + loadD4(columns.scaledX.data() + x) * row.stretchX;
    v = p.cy + row.scaledY * loadD4(columns.stretchY.data() + x);
    outside = (u < 0.0) | (v < 0.0) | (u > double(p.width - 1)) | (v > double(p.height - 1));
  }
  if (p.melt) {
    const D4 l = widen(luma4(own));
    const D4 lower = select(l < 0.0, splat(0.0), l);
    const D4 clamped = select(1.0 < lower, splat(1.0), lower);
    const D4 band =
        p.horizontal
            ? splat(double(bands[std::size_t(y)]))
            : __builtin_convertvector(F4{bands[std::size_t(x)], bands[std::size_t(x) + 1],
                                         bands[std::size_t(x) + 2], bands[std::size_t(x) + 3]},
                                      D4);
    const D4 d = p.meltScale * (0.6 * clamped + 0.4 * band);
    if (p.horizontal)
      u += d * p.scale;
    else
      v += d * p.scale;
  }
  const D4 cu = clampCoords(u, p.width - 1);
  const D4 cv = clampCoords(v, p.height - 1);
  // In range after the clamp, so the conversions need no clamp of their own.
  const I4 x0 = __builtin_convertvector(cu, I4);
  const I4 y0 = __builtin_convertvector(cv, I4);
  const F4 fx = __builtin_convertvector(cu - widen(x0), F4);
  const F4 fy = __builtin_convertvector(cv - widen(y0), F4);
  for (int k = 0; k < 4; ++k) {
    if (outside[k]) {
      store(out[x + k], F4{0, 0, 0, own[k].a});
      continue;
    }
    const std::int32_t x1 = std::min(x0[k] + 1, p.width - 1);
    const std::int32_t y1 = std::min(y0[k] + 1, p.height - 1);
    const Pixel *r0 = work.row(y0[k]);
    const Pixel *r1 = work.row(y1);
    const F4 p00 = load(r0[x0[k]]), p10 = load(r0[x1]);
    const F4 p01 = load(r1[x0[k]]), p11 = load(r1[x1]);
    const F4 top = p00 + (p10 - p00) * fx[k];
    const F4 bottom = p01 + (p11 - p01) * fx[k];
    store(out[x + k], top + (bottom - top) * fy[k]);
  }
}

// warpQuad for a vertical melt on a flat screen. Every pixel samples at its
// own column, which the clamp and the conversions leave as it is with a
// horizontal fraction of 0, so only the vertical position is taken lane by
// lane.
[[gnu::always_inline]] inline void meltQuad(const Frame &work, Pixel *out, const WarpPlan &p,
                                            const std::vector<float> &bands, std::int32_t x,
                                            std::int32_t y) {
  using namespace simd;
  const D4 l = __builtin_convertvector(luma4(work.row(y) + x), D4);
  const D4 lower = select(l < 0.0, splat(0.0), l);
  const D4 clamped = select(1.0 < lower, splat(1.0), lower);
  const D4 band = __builtin_convertvector(loadLanes<F4>(bands.data() + x), D4);
  const D4 d = p.meltScale * (0.6 * clamped + 0.4 * band);
  const D4 v = splat(double(y)) + d * p.scale;
  const D4 cv = clampCoords(v, p.height - 1);
  const I4 y0 = __builtin_convertvector(cv, I4);
  const F4 fy = __builtin_convertvector(cv - __builtin_convertvector(y0, D4), F4);
  for (int k = 0; k < 4; ++k) {
    const std::int32_t x0 = x + k, x1 = std::min(x0 + 1, p.width - 1);
    const Pixel *r0 = work.row(y0[k]);
    const Pixel *r1 = work.row(std::min(y0[k] + 1, p.height - 1));
    const F4 p00 = load(r0[x0]), p10 = load(r0[x1]);
    const F4 p01 = load(r1[x0]), p11 = load(r1[x1]);
    const F4 top = p00 + (p10 - p00) * 0.0f;
    const F4 bottom = p01 + (p11 - p01) * 0.0f;
    store(out[x + k], top + (bottom - top) * fy[k]);
  }
}

// One output row; with quads, four pixels at a time up to the last whole
// four.
template <bool quads>
[[gnu::always_inline]] inline void warpRowBody(const Frame &work, Pixel *out, const WarpPlan &p,
                                               const CurveColumns &columns,
                                               const std::vector<float> &bands, std::int32_t y) {
  const CurveRow curve = p.curve ? curveRow(p, y) : CurveRow{};
  std::int32_t x = 0;
  if constexpr (quads) {
    if (p.melt && !p.horizontal && !p.curve)
      for (; x + 4 <= p.width; x += 4)
        meltQuad(work, out, p, bands, x, y);
    for (; x + 4 <= p.width; x += 4)
      warpQuad(work, out, p, columns, curve, bands, x, y);
  }
  for (; x < p.width; ++x) {
    const float r = !p.melt ? 0.0f : p.horizontal ? bands[std::size_t(y)] : bands[std::size_t(x)];
    simd::store(out[x], warpPixel(work, p, columns, curve, x, y, r));
  }
}

using WarpRow = void (*)(const Frame &, Pixel *, const WarpPlan &, const CurveColumns &,
                         const std::vector<float> &, std::int32_t);

void warpRowBaseline(const Frame &work, Pixel *out, const WarpPlan &p, const CurveColumns &columns,
                     const std::vector<float> &bands, std::int32_t y) {
  warpRowBody<false>(work, out, p, columns, bands, y);
}

#if defined(__x86_64__) && !defined(ZARVIK_BASELINE_ONLY)
// Four pixels' positions in the lanes of one vector of four doubles, which
// only pays with registers that wide (the baseline does one pixel at a time);
// contraction is off, so no multiply and add fuse and the bits are those of
// the baseline.
[[gnu::target("avx2")]] void warpRowWide(const Frame &work, Pixel *out, const WarpPlan &p,
                                         const CurveColumns &columns,
                                         const std::vector<float> &bands, std::int32_t y) {
  warpRowBody<true>(work, out, p, columns, bands, y);
}
#endif

// The row loop at the width: the quad loop at eight lanes where it runs,
// else the baseline (which runs everywhere with ZARVIK_BASELINE_ONLY, so that
// the suite's digests check it on processors that would take the wide path).
WarpRow warpRow(simd::Width width) {
#if defined(__x86_64__) && !defined(ZARVIK_BASELINE_ONLY)
  const WarpRow wide = warpRowWide;
#else
  const WarpRow wide = nullptr;
#endif
  return simd::loopFor(width, warpRowBaseline, warpRowBaseline, wide);
}

} // namespace

void warpEnhancements(Frame &work, Frame &scratch, const Settings &s, double time, double scaleX,
                      double scaleY, const Abort &abort) {
  warpEnhancements(work, scratch, s, time, scaleX, scaleY, abort, simd::widest());
}

void warpEnhancements(Frame &work, Frame &scratch, const Settings &s, double time, double scaleX,
                      double scaleY, const Abort &abort, simd::Width width) {
  fitScratch(scratch, work.width, work.height);
  const WarpPlan plan = makePlan(work, s, time, scaleX, scaleY);
  const std::vector<float> bands = bandValues(plan);
  const CurveColumns columns = curveColumns(plan);
  const Frame &src = work;
  const WarpRow rowPass = warpRow(width);
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y)
                   rowPass(src, scratch.row(y), plan, columns, bands, y);
               });
  std::swap(work, scratch);
}

} // namespace zarvik
