// Effects 5 and 6 of the classic pass: pixelation, then quantisation with the
// ordered dither and the mix with the untouched input.
#include <algorithm>
#include <array>
#include <cmath>

#include "classic/Effects.h"
#include "engine/Numeric.h"
#include "engine/Vector.h"
#include "parallel/Parallel.h"

namespace zarvik::classic {
namespace {

// Each of 0 to 15 occurs once, which spreads the thresholds of a 4 by 4 tile evenly.
constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Every pixel of the block becomes the block's mean, summed in double.
[[gnu::always_inline]] inline void flattenBlock(Frame &frame, std::int32_t x0, std::int32_t x1,
                                                std::int32_t y0, std::int32_t y1) {
  double r = 0, g = 0, b = 0, a = 0;
  for (std::int32_t y = y0; y < y1; ++y)
    for (std::int32_t x = x0; x < x1; ++x) {
      const Pixel &p = frame.at(x, y);
      r += p.r;
      g += p.g;
      b += p.b;
      a += p.a;
    }
  const double n = double(x1 - x0) * double(y1 - y0);
  const Pixel mean{float(r / n), float(g / n), float(b / n), float(a / n)};
  for (std::int32_t y = y0; y < y1; ++y)
    std::fill(frame.row(y) + x0, frame.row(y) + x1, mean);
}

// The same with the four sums in the lanes of one vector: each lane adds
// the same values in the same order.
[[gnu::always_inline]] inline void flattenBlockLanes(Frame &frame, std::int32_t x0, std::int32_t x1,
                                                     std::int32_t y0, std::int32_t y1) {
  simd::D4 sum = simd::splat(0.0);
  for (std::int32_t y = y0; y < y1; ++y) {
    const Pixel *row = frame.row(y);
    for (std::int32_t x = x0; x < x1; ++x)
      sum += simd::widen(simd::load(row[x]));
  }
  const double n = double(x1 - x0) * double(y1 - y0);
  const simd::F4 mean = __builtin_convertvector(sum / n, simd::F4);
  for (std::int32_t y = y0; y < y1; ++y) {
    Pixel *row = frame.row(y);
    for (std::int32_t x = x0; x < x1; ++x)
      simd::store(row[x], mean);
  }
}

// One band of blocks bh rows high from row y0.
template <bool lanes>
[[gnu::always_inline]] inline void flattenBand(Frame &frame, std::int32_t bw, std::int32_t y0,
                                               std::int32_t y1) {
  const std::int32_t w = frame.width;
  for (std::int32_t x0 = 0; x0 < w; x0 += bw) {
    const std::int32_t x1 = std::min(x0 + bw, w);
    if constexpr (lanes)
      flattenBlockLanes(frame, x0, x1, y0, y1);
    else
      flattenBlock(frame, x0, x1, y0, y1);
  }
}

using Band = void (*)(Frame &, std::int32_t, std::int32_t, std::int32_t);

void bandOne(Frame &frame, std::int32_t bw, std::int32_t y0, std::int32_t y1) {
  flattenBand<false>(frame, bw, y0, y1);
}

void bandFour(Frame &frame, std::int32_t bw, std::int32_t y0, std::int32_t y1) {
  flattenBand<true>(frame, bw, y0, y1);
}

#if defined(__x86_64__)
// The four double sums in one register.
[[gnu::target("avx2")]] void bandEight(Frame &frame, std::int32_t bw, std::int32_t y0,
                                       std::int32_t y1) {
  flattenBand<true>(frame, bw, y0, y1);
}
#endif

Band bandFor(simd::Width width) {
#if defined(__x86_64__)
  return simd::loopFor<Band>(width, bandOne, bandFour, bandEight);
#else
  return simd::loopFor<Band>(width, bandOne, bandFour, nullptr);
#endif
}

struct Quantiser {
  bool active;
  float steps; // levels - 1
  std::array<std::array<float, 4>, 4> offsets;

  void apply(Pixel &p, std::int32_t x, std::int32_t y) const {
    // Colour is divided by alpha below, so nearly transparent pixels, and those with NaN alpha,
    // stay as they are.
    if (!active || !(p.a > 0.000001f)) return;
    const float o = offsets[std::size_t(y % 4)][std::size_t(x % 4)];
    // Colour lanes: clamp(c / a + o, 0, 1), rounded to a step, times a;
    // the alpha lane's result is dropped.
    const simd::F4 c = simd::load(p);
    const simd::F4 v = simd::clampUnit(c / p.a + o);
    // With 4 levels, steps is 3: a straight colour of 0.4 without offset becomes 1.2, rounds to 1
    // and gives 0.333, stored as 0.167 at alpha 0.5.
    const simd::F4 q = simd::roundHalfAway(v * steps) / steps * p.a;
    simd::store(p, simd::select(simd::colourLanes, q, c));
  }
};

// Offsets are fractions of one step: at dither 1, cell 0 gives 0.5 / 16 - 0.5 = -0.469 of a step,
// or -0.117 with 5 levels. The lower clamp of 2 keeps the divisor above zero.
Quantiser quantiser(const Settings &s) {
  const std::int32_t levels = std::clamp(s.levels, 2, 256);
  Quantiser q{levels < 256, float(levels - 1), {}};
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 4; ++x)
      q.offsets[y][x] =
          float((((bayer[y][x] + 0.5) * 0.0625) - 0.5) * s.dither / double(levels - 1));
  return q;
}

// clampUnit on four or eight lanes.
template <class F> [[gnu::always_inline]] inline F clampUnitLanes(F v) {
  const F zero = F{} + 0.0f, one = F{} + 1.0f;
  const F low = simd::select(v < 0.0f, zero, v);
  return simd::select(1.0f < low, one, low);
}

// Quantiser::apply on one plane: c the channel, o the dither offsets; the
// caller keeps the lanes whose alpha is not above 1e-6. Opaque when every
// alpha is 1, where the division would give c itself.
template <bool opaque, class F>
[[gnu::always_inline]] inline F quantiseLanes(F c, F a, F o, float steps) {
  const F straight = opaque ? c : c / a;
  const F v = clampUnitLanes(straight + o);
  return simd::roundHalfAway(v * steps) / steps * a;
}

// The quantiser and the mix on the pixels x to x + n - 1 of a row, one to a
// lane; x is a multiple of 4, so lane k has the offset of column k % 4.
template <class F>
[[gnu::always_inline]] inline void quantiseAndMixLanes(const Quantiser &q, Pixel *row,
                                                       const Pixel *blend, std::int32_t x, F o,
                                                       float mix) {
  simd::Planes<F> c = simd::loadPlanes(row + x, F{});
  if (q.active) {
    const simd::IntLanes<F> divides = c.a > 0.000001f;
    simd::Planes<F> d;
    if (simd::allLanes(c.a == 1.0f)) {
      d = {quantiseLanes<true>(c.r, c.a, o, q.steps), quantiseLanes<true>(c.g, c.a, o, q.steps),
           quantiseLanes<true>(c.b, c.a, o, q.steps), c.a};
    } else {
      d = {quantiseLanes<false>(c.r, c.a, o, q.steps), quantiseLanes<false>(c.g, c.a, o, q.steps),
           quantiseLanes<false>(c.b, c.a, o, q.steps), c.a};
    }
    c = {simd::select(divides, d.r, c.r), simd::select(divides, d.g, c.g),
         simd::select(divides, d.b, c.b), c.a};
  }
  if (blend) {
    // lerp (engine/Numeric.h) from the input's pixel to the quantised one.
    const simd::Planes<F> p = simd::loadPlanes(blend + x, F{});
    if (mix == 0.0f)
      c = p;
    else if (mix != 1.0f)
      c = {p.r + (c.r - p.r) * mix, p.g + (c.g - p.g) * mix, p.b + (c.b - p.b) * mix,
           p.a + (c.a - p.a) * mix};
  }
  simd::storePlanes(row + x, c);
}

// One row: groups of n lanes, then single pixels.
template <class F>
[[gnu::always_inline]] inline void quantiseRow(const Quantiser &q, Pixel *row, const Pixel *blend,
                                               std::int32_t width, std::int32_t y, float mix) {
  std::int32_t x = 0;
  if constexpr (sizeof(F) > sizeof(float)) {
    constexpr std::int32_t n = sizeof(F) / sizeof(float);
    const auto &offsets = q.offsets[std::size_t(y % 4)];
    F o;
    for (std::int32_t k = 0; k < n; ++k)
      o[k] = offsets[std::size_t(k % 4)];
    for (; x + n <= width; x += n)
      quantiseAndMixLanes<F>(q, row, blend, x, o, mix);
  }
  for (; x < width; ++x) {
    q.apply(row[x], x, y);
    if (blend) row[x] = lerp(blend[x], row[x], mix);
  }
}

using QuantiseRow = void (*)(const Quantiser &, Pixel *, const Pixel *, std::int32_t, std::int32_t,
                             float);

void quantiseRowOne(const Quantiser &q, Pixel *row, const Pixel *blend, std::int32_t width,
                    std::int32_t y, float mix) {
  quantiseRow<float>(q, row, blend, width, y, mix);
}

void quantiseRowFour(const Quantiser &q, Pixel *row, const Pixel *blend, std::int32_t width,
                     std::int32_t y, float mix) {
  quantiseRow<simd::F4>(q, row, blend, width, y, mix);
}

#if defined(__x86_64__)
// Eight lanes to a register; contraction is off, so no multiply and add
// fuse and the bits are those of the narrower loops.
[[gnu::target("avx2")]] void quantiseRowEight(const Quantiser &q, Pixel *row, const Pixel *blend,
                                              std::int32_t width, std::int32_t y, float mix) {
  quantiseRow<simd::F8>(q, row, blend, width, y, mix);
}
#endif

QuantiseRow quantiseRowFor(simd::Width width) {
#if defined(__x86_64__)
  return simd::loopFor<QuantiseRow>(width, quantiseRowOne, quantiseRowFour, quantiseRowEight);
#else
  return simd::loopFor<QuantiseRow>(width, quantiseRowOne, quantiseRowFour, nullptr);
#endif
}

} // namespace

void pixelate(Frame &frame, const Settings &s, const Pass &pass) {
  pixelate(frame, s, pass, simd::widest());
}

void pixelate(Frame &frame, const Settings &s, const Pass &pass, simd::Width width) {
  const Band band = bandFor(width);
  const std::int32_t w = pass.width, h = pass.height;
  const std::int32_t bw = scaledLength(s.pixelSize, pass.scaleX, w);
  const std::int32_t bh = scaledLength(s.pixelSize, pass.scaleY, h);
  parallelRows((h + bh - 1) / bh, pass.cost(), pass.abort, [&](std::int32_t r0, std::int32_t r1) {
    for (std::int32_t r = r0; r < r1; ++r) {
      const std::int32_t y0 = r * bh;
      band(frame, bw, y0, std::min(y0 + bh, h));
    }
  });
}

void quantiseAndMix(Frame &frame, const Frame *input, const Settings &s, const Pass &pass) {
  quantiseAndMix(frame, input, s, pass, simd::widest());
}

void quantiseAndMix(Frame &frame, const Frame *input, const Settings &s, const Pass &pass,
                    simd::Width width) {
  const Quantiser q = quantiser(s);
  const QuantiseRow row = quantiseRowFor(width);
  const float mix = float(std::clamp(s.mix, 0.0, 1.0));
  const Frame *blend = s.mix < 1 ? input : nullptr;
  parallelRows(pass.height, pass.cost(), pass.abort, [&](std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y)
      row(q, frame.row(y), blend ? blend->row(y) : nullptr, pass.width, y, mix);
  });
}

RowPass quantiseRows(const Settings &s, const Pass &pass) {
  return {[q = quantiser(s), width = pass.width](const Frame &, Frame &frame, std::int32_t y0,
                                                 std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) {
      Pixel *row = frame.row(y);
      for (std::int32_t x = 0; x < width; ++x)
        q.apply(row[x], x, y);
    }
  }};
}

} // namespace zarvik::classic
