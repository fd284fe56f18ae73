#include "engine/Feedback.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/Bilinear.h"
#include "engine/Numeric.h"
#include "engine/Power.h"
#include "engine/Trigonometry.h"
#include "engine/Vector.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

Echo makeEcho(const FrameView *view, std::size_t index, const Settings &s, std::int32_t width,
              double scaleX) {
  Echo e;
  e.view = view;
  e.tap = double(index + 1);
  const double angle = s.feedbackRotate * -std::numbers::pi / 180 * e.tap;
  e.cosAngle = maths::cos(angle);
  e.sinAngle = maths::sin(angle);
  e.zoom = maths::pow(1 + s.feedbackZoom * 0.01, std::int32_t(index + 1));
  e.weight = maths::pow(s.feedbackDecay, std::int32_t(index));
  const double centre = (width - 1) / 2.0;
  const double drift = scaleX * s.feedbackX * e.tap;
  e.columnX.resize(std::size_t(width));
  for (std::int32_t x = 0; x < width; ++x)
    e.columnX[std::size_t(x)] = (x - centre - drift) / e.zoom;
  return e;
}

struct Accumulator {
  double r = 0, g = 0, b = 0, a = 0;
};

// The column terms of every echo's sample point, computed once per call. With
// the column's zoomed and drifted offset from the centre (columnX), the row's
// (rowY) and the tap's rotation angle, the sample point is
//   x = (width - 1) / 2 + columnX * cos(angle) - rowY * sin(angle),
//   y = (height - 1) / 2 + columnX * sin(angle) + rowY * cos(angle);
// the first two terms of each are stored here.
struct EchoColumns {
  std::size_t taps = 0;
  std::vector<double> x, y; // tap t, column c at t * width + c
  // Per tap: every column's x term is the column itself and every y term the
  // same, so that a row with no turn in it samples one row of the view.
  std::array<bool, 4> upright{};
};

// Whether the column terms of tap k are those of an upright, unzoomed tap.
bool uprightColumns(const EchoColumns &c, std::size_t k, std::int32_t width) {
  const double *x = c.x.data() + k * std::size_t(width);
  const double *y = c.y.data() + k * std::size_t(width);
  for (std::int32_t i = 0; i < width; ++i)
    if (!(x[i] == double(i)) || std::memcmp(&y[i], &y[0], sizeof(double)) != 0) return false;
  return true;
}

EchoColumns echoColumns(const Echoes &echoes, std::int32_t width, std::int32_t height) {
  EchoColumns c;
  c.taps = std::min<std::size_t>(echoes.taps.size(), 4);
  const double centreX = (width - 1) / 2.0;
  const double centreY = (height - 1) / 2.0;
  c.x.resize(c.taps * std::size_t(width));
  c.y.resize(c.taps * std::size_t(width));
  for (std::size_t k = 0; k < c.taps; ++k) {
    const Echo &e = echoes.taps[k];
    for (std::size_t x = 0; x < std::size_t(width); ++x) {
      const double cx = e.columnX[x];
      c.x[k * std::size_t(width) + x] = centreX + cx * e.cosAngle;
      c.y[k * std::size_t(width) + x] = centreY + cx * e.sinAngle;
    }
    c.upright[k] = uprightColumns(c, k, width);
  }
  return c;
}

// What the pixel loop reads of one echo on one row, copied out of the echo
// so that the loop keeps it in registers.
struct RowTap {
  FrameView view;
  double weight;
  const double *x, *y; // column terms
  double rowSin, rowCos;
};

// The weighted echo average of one pixel blended over the working pixel.
[[gnu::always_inline]] inline void echoPixel(Pixel &out, std::int32_t x, const RowTap *row,
                                             std::size_t taps, double sum, float amount) {
  Accumulator acc;
  for (std::size_t k = 0; k < taps; ++k) {
    const RowTap &t = row[k];
    const Pixel p = bilinear(t.view, t.x[x] - t.rowSin, t.y[x] + t.rowCos);
    acc.r += p.r * t.weight;
    acc.g += p.g * t.weight;
    acc.b += p.b * t.weight;
    acc.a += p.a * t.weight;
  }
  const Pixel average{float(acc.r / sum), float(acc.g / sum), float(acc.b / sum),
                      float(acc.a / sum)};
  out = lerp(out, average, amount);
}

// clampCoordinate on four lanes.
[[gnu::always_inline]] inline simd::D4 clampCoordinates(simd::D4 v, double last) {
  const simd::D4 top = simd::splat(last);
  const simd::D4 below = simd::select(top < v, top, v);
  return simd::select(simd::splat(0.0) < v, below, simd::splat(0.0));
}

// One axis of bilinear's interpolation on a whole pixel.
[[gnu::always_inline]] inline simd::F4 mixAxis4(simd::F4 a, simd::F4 b, float f) {
  if (f <= 0.0f) return a;
  if (f >= 1.0f) return b;
  return a + (b - a) * f;
}

// Lane l of echoQuad for any sample point in the frame.
template <int l>
[[gnu::always_inline]] inline void anyLane(simd::D4 &acc, const RowTap &t, simd::I4 i, simd::I4 j,
                                           simd::F4 fx, simd::F4 fy) {
  using namespace simd;
  const std::int32_t w = t.view.width, h = t.view.height;
  const std::int32_t i1 = i[l] + 1 < w ? i[l] + 1 : i[l];
  const std::int32_t j1 = j[l] + 1 < h ? j[l] + 1 : j[l];
  const Pixel *row0 = t.view.row(j[l]);
  const Pixel *row1 = t.view.row(j1);
  const F4 p = mixAxis4(mixAxis4(load(row0[i[l]]), load(row0[i1]), fx[l]),
                        mixAxis4(load(row1[i[l]]), load(row1[i1]), fx[l]), fy[l]);
  acc += widen(p) * t.weight;
}

// Lane l of echoQuad for a sample point inside the frame and off the pixel
// grid (both fractions strictly between 0 and 1): the right and lower
// neighbours exist, and each axis of mixAxis4 takes its sum.
template <int l>
[[gnu::always_inline]] inline void interiorLane(simd::D4 &acc, const RowTap &t, simd::I4 i,
                                                simd::I4 j, simd::F4 fx, simd::F4 fy) {
  using namespace simd;
  const Pixel *row0 = t.view.row(j[l]) + i[l];
  const Pixel *row1 = t.view.row(j[l] + 1) + i[l];
  const F4 a = load(row0[0]), b = load(row0[1]), c = load(row1[0]), d = load(row1[1]);
  const F4 top = a + (b - a) * fx[l];
  const F4 bottom = c + (d - c) * fx[l];
  const F4 p = top + (bottom - top) * fy[l];
  acc += widen(p) * t.weight;
}

// Lane l of echoQuad for a sample point on the pixel grid (both fractions at
// or below 0): each axis of mixAxis4 gives its first pixel, so the sample is
// the pixel itself.
template <int l>
[[gnu::always_inline]] inline void gridLane(simd::D4 &acc, const RowTap &t, simd::I4 i,
                                            simd::I4 j) {
  using namespace simd;
  acc += widen(load(t.view.row(j[l])[i[l]])) * t.weight;
}

// Four pixels from x on: the sample points of each tap for all four at
// once, then per pixel the same interpolation and sums as echoPixel, tap by
// tap in the same order.
[[gnu::always_inline]] inline void echoQuad(Pixel *out, std::int32_t x, const RowTap *row,
                                            std::size_t taps, double sum, float amount) {
  using namespace simd;
  D4 acc[4] = {};
  for (std::size_t k = 0; k < taps; ++k) {
    const RowTap &t = row[k];
    const std::int32_t w = t.view.width, h = t.view.height;
    const D4 px = clampCoordinates(loadD4(t.x + x) - t.rowSin, double(w - 1));
    const D4 py = clampCoordinates(loadD4(t.y + x) + t.rowCos, double(h - 1));
    // In range after the clamp, so the conversions need no clamp of their own.
    const I4 i = __builtin_convertvector(px, I4);
    const I4 j = __builtin_convertvector(py, I4);
    const F4 fx = __builtin_convertvector(px - widen(i), F4);
    const F4 fy = __builtin_convertvector(py - widen(j), F4);
    if (allLanes((i + 1 < w) & (j + 1 < h) & (fx > 0.0f) & (fx < 1.0f) & (fy > 0.0f) &
                 (fy < 1.0f))) {
      interiorLane<0>(acc[0], t, i, j, fx, fy);
      interiorLane<1>(acc[1], t, i, j, fx, fy);
      interiorLane<2>(acc[2], t, i, j, fx, fy);
      interiorLane<3>(acc[3], t, i, j, fx, fy);
      continue;
    }
    if (allLanes((fx <= 0.0f) & (fy <= 0.0f))) {
      gridLane<0>(acc[0], t, i, j);
      gridLane<1>(acc[1], t, i, j);
      gridLane<2>(acc[2], t, i, j);
      gridLane<3>(acc[3], t, i, j);
      continue;
    }
    anyLane<0>(acc[0], t, i, j, fx, fy);
    anyLane<1>(acc[1], t, i, j, fx, fy);
    anyLane<2>(acc[2], t, i, j, fx, fy);
    anyLane<3>(acc[3], t, i, j, fx, fy);
  }
  for (int l = 0; l < 4; ++l) {
    const F4 average = __builtin_convertvector(acc[l] / sum, F4);
    Pixel &o = out[x + l];
    if (amount == 0.0f) continue;
    if (amount == 1.0f) {
      store(o, average);
      continue;
    }
    const F4 own = load(o);
    store(o, own + (average - own) * amount);
  }
}

// The view row that tap t samples on row y when its sample points are the
// pixels of one row, as echoQuad finds them: columns upright, no turn on the
// row, and the y term on the pixel grid after the clamp; null otherwise.
[[gnu::always_inline]] inline const Pixel *straightRow(const RowTap &t, bool upright) {
  if (!upright || !(t.rowSin == 0.0)) return nullptr;
  const double v = t.y[0] + t.rowCos;
  const double last = double(t.view.height - 1);
  const double below = last < v ? last : v;
  const double py = 0.0 < v ? below : 0.0;
  const auto j = std::int32_t(py);
  return float(py - double(j)) <= 0.0f ? t.view.row(j) : nullptr;
}

// echoQuad where every tap samples one view row (rows, one per tap): the
// pixel of the column itself, weighted and summed tap by tap in the same
// order, then averaged and blended the same way, one pixel to a register.
template <std::size_t taps>
[[gnu::always_inline]] inline void straightEchoRow(Pixel *out, std::int32_t width,
                                                   const Pixel *const *rows, const RowTap *row,
                                                   double sum, float amount) {
  using namespace simd;
  const Pixel *from[taps];
  D4 weight[taps];
  for (std::size_t k = 0; k < taps; ++k) {
    from[k] = rows[k];
    weight[k] = splat(row[k].weight);
  }
  for (std::int32_t x = 0; x < width; ++x) {
    D4 acc = {};
#pragma GCC unroll 4
    for (std::size_t k = 0; k < taps; ++k)
      acc += widen(load(from[k][x])) * weight[k];
    const F4 average = __builtin_convertvector(acc / sum, F4);
    if (amount == 1.0f) {
      store(out[x], average);
    } else {
      const F4 own = load(out[x]);
      store(out[x], own + (average - own) * amount);
    }
  }
}

// Whether every tap samples one view row on this row, and straightEchoRow
// then made it.
[[gnu::always_inline]] inline bool straightEchoes(Pixel *out, std::int32_t width, const RowTap *row,
                                                  const EchoColumns &columns, double sum,
                                                  float amount) {
  const Pixel *rows[4] = {};
  for (std::size_t k = 0; k < columns.taps; ++k)
    if (!(rows[k] = straightRow(row[k], columns.upright[k]))) return false;
  if (amount == 0.0f) return true;
  switch (columns.taps) {
  case 1:
    straightEchoRow<1>(out, width, rows, row, sum, amount);
    break;
  case 2:
    straightEchoRow<2>(out, width, rows, row, sum, amount);
    break;
  case 3:
    straightEchoRow<3>(out, width, rows, row, sum, amount);
    break;
  default:
    straightEchoRow<4>(out, width, rows, row, sum, amount);
    break;
  }
  return true;
}

// One row of the weighted echo average blended over the working row: four
// pixels at a time (when quads), and the rest one at a time.
template <bool quads>
[[gnu::always_inline]] inline void echoRowBody(Pixel *out, std::int32_t y, std::int32_t width,
                                               std::int32_t height, const Echoes &echoes,
                                               const EchoColumns &columns, double scaleY,
                                               double driftY, float amount) {
  const double centreY = (height - 1) / 2.0;
  RowTap row[4];
  const std::size_t taps = columns.taps;
  for (std::size_t k = 0; k < taps; ++k) {
    const Echo &e = echoes.taps[k];
    const double rowY = (y - centreY - scaleY * driftY * e.tap) / e.zoom;
    row[k] = {*e.view,
              e.weight,
              columns.x.data() + k * std::size_t(width),
              columns.y.data() + k * std::size_t(width),
              rowY * e.sinAngle,
              rowY * e.cosAngle};
  }
  const double sum = echoes.weightSum;
  std::int32_t x = 0;
  if constexpr (quads) {
    if (straightEchoes(out, width, row, columns, sum, amount)) return;
    for (; x + 4 <= width; x += 4)
      echoQuad(out, x, row, taps, sum, amount);
  }
  for (; x < width; ++x)
    echoPixel(out[x], x, row, taps, sum, amount);
}

using EchoRow = void (*)(Pixel *, std::int32_t, std::int32_t, std::int32_t, const Echoes &,
                         const EchoColumns &, double, double, float);

void echoRowOne(Pixel *out, std::int32_t y, std::int32_t width, std::int32_t height,
                const Echoes &echoes, const EchoColumns &columns, double scaleY, double driftY,
                float amount) {
  echoRowBody<false>(out, y, width, height, echoes, columns, scaleY, driftY, amount);
}

void echoRowBaseline(Pixel *out, std::int32_t y, std::int32_t width, std::int32_t height,
                     const Echoes &echoes, const EchoColumns &columns, double scaleY, double driftY,
                     float amount) {
  echoRowBody<true>(out, y, width, height, echoes, columns, scaleY, driftY, amount);
}

#if defined(__x86_64__)
// The same code with four doubles to a register; contraction is off, so no
// multiply and add fuse and the bits are those of the baseline.
[[gnu::target("avx2")]] void echoRowWide(Pixel *out, std::int32_t y, std::int32_t width,
                                         std::int32_t height, const Echoes &echoes,
                                         const EchoColumns &columns, double scaleY, double driftY,
                                         float amount) {
  echoRowBody<true>(out, y, width, height, echoes, columns, scaleY, driftY, amount);
}
#endif

EchoRow echoRow(simd::Width width) {
#if defined(__x86_64__)
  return simd::loopFor<EchoRow>(width, echoRowOne, echoRowBaseline, echoRowWide);
#else
  return simd::loopFor<EchoRow>(width, echoRowOne, echoRowBaseline, nullptr);
#endif
}

} // namespace

Echoes prepareEchoes(const std::vector<HistoryFrame> &history, const std::vector<double> &echoTimes,
                     const Settings &s, double time, std::int32_t width, std::int32_t height,
                     double scaleX) {
  Echoes echoes;
  // The plan has at most four taps; an index keeps its tap number when an
  // earlier tap is missing.
  const std::size_t count = std::min<std::size_t>(echoTimes.size(), 4);
  for (std::size_t i = 0; i < count; ++i) {
    const FrameView *view = findHistory(history, echoTimes[i], time, width, height);
    if (!view) continue;
    echoes.taps.push_back(makeEcho(view, i, s, width, scaleX));
    echoes.weightSum += echoes.taps.back().weight;
  }
  return echoes;
}

void echoPass(Frame &work, const Echoes &echoes, const Settings &s, double scaleY,
              const Abort &abort) {
  echoPass(work, echoes, s, scaleY, abort, simd::widest());
}

void echoPass(Frame &work, const Echoes &echoes, const Settings &s, double scaleY,
              const Abort &abort, simd::Width width) {
  const float amount = float(std::clamp(s.feedback, 0.0, 1.0));
  if (!(echoes.weightSum > 0) || !(amount > 0.0f)) return;
  for (const Echo &e : echoes.taps)
    if (!fits(e.view, work) || e.columnX.size() != std::size_t(work.width)) return;
  const EchoColumns columns = echoColumns(echoes, work.width, work.height);
  const EchoRow rowPass = echoRow(width);
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y)
                   rowPass(work.row(y), y, work.width, work.height, echoes, columns, scaleY,
                           s.feedbackY, amount);
               });
}

} // namespace zarvik
