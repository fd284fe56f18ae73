// Effect 4 of the classic pass: RGB split, chroma bleed, scanlines, noise and
// tape dropouts.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "classic/Effects.h"
#include "engine/Numeric.h"
#include "engine/Rounding.h"
#include "engine/Trigonometry.h"
#include "engine/Vector.h"
#include "parallel/Parallel.h"

namespace zarvik::classic {
namespace {

struct AnaloguePlan {
  std::int32_t split; // RGB split distance in pixels; 0 disables it
  bool bleed;
  std::int32_t reach; // bleed distance in pixels
  float bleedAmount;  // min(`bleed`, 1)
  float scanlines, noise, dropout;
  std::vector<std::uint32_t> columnHashes;
};

AnaloguePlan plan(const Settings &s, const Pass &pass) {
  AnaloguePlan p{};
  const double split = std::clamp(s.rgb, -100.0, 100.0) * pass.scaleX;
  p.split = std::isfinite(split) ? std::int32_t(roundHalfAway(split)) : 0;
  p.bleed = s.bleed > 0;
  if (p.bleed) {
    const float b = float(std::clamp(s.bleed, 0.0, 1.0));
    p.reach = scaledLength(std::int32_t(24.0f * b) + 1, pass.scaleX, pass.width);
    p.bleedAmount = float(std::min(s.bleed, 1.0));
  }
  p.scanlines = float(std::clamp(s.scanlines, 0.0, 1.0));
  p.noise = float(std::clamp(s.noise, 0.0, 1.0));
  p.dropout = float(std::clamp(s.dropout, 0.0, 1.0));
  p.columnHashes.resize(std::size_t(pass.width));
  for (std::int32_t x = 0; x < pass.width; ++x)
    p.columnHashes[std::size_t(x)] = hash32(std::uint32_t(x));
  return p;
}

// Red from the pixel d (the split distance) to the right, blue from the pixel
// d to the left, each re-premultiplied by the pixel's own alpha.
[[gnu::always_inline]] inline void splitChannels(Pixel &c, const Pixel *in, std::int32_t x,
                                                 std::int32_t d, std::int32_t w) {
  const Pixel &right = in[std::clamp(x + d, 0, w - 1)];
  const Pixel &left = in[std::clamp(x - d, 0, w - 1)];
  c.r = unpremultiply(right.r, right.a) * c.a;
  c.b = unpremultiply(left.b, left.a) * c.a;
}

// unpremultiply on every lane, with the alpha a.
[[gnu::always_inline]] inline simd::F4 straight(simd::F4 v, float a) {
  return a == 1.0f ? v : a > 0.000001f ? v / a : simd::splat(0.0f);
}

// Takes q's chroma while keeping c's luminance (lp and lq, the luminances of
// c and q); the order of evaluation is part of the result. Colour lanes only.
[[gnu::always_inline]] inline simd::F4 bleedFrom(simd::F4 c, float lp, const Pixel &q, float lq,
                                                 float amount) {
  const float a = c[3];
  const simd::F4 v =
      c + ((lp + straight(simd::load(q), q.a) - lq - straight(c, a)) * a) * 0.8f * amount;
  return simd::select(simd::colourLanes, v, c);
}

// The row's noise and dropout terms of column x.
struct Grain {
  float noise, dropout;
  bool streak;
  std::uint32_t key, rowHash;
  const std::uint32_t *columnHashes;

  [[gnu::always_inline]] float at(std::int32_t x) const {
    const std::uint32_t cell = key ^ columnHashes[std::size_t(x)] ^ rowHash;
    float e = noise * (2.0f * toUnit(hash32(cell ^ 0x1fu)) - 1.0f) * 0.25f;
    if (streak) e += dropout * (toUnit(hash32(cell ^ 0x20u)) * 0.8f + 0.2f);
    return e;
  }

  // The same for the columns x to x + n - 1, one to a lane.
  template <class F> [[gnu::always_inline]] F lanes(std::int32_t x) const {
    using U = simd::UintLanes<F>;
    const U cell = (key ^ simd::loadLanes<U>(columnHashes + x)) ^ rowHash;
    F e = noise * (2.0f * simd::toUnitLanes<F>(simd::hashLanes(cell ^ 0x1fu)) - 1.0f) * 0.25f;
    if (streak) e += dropout * (simd::toUnitLanes<F>(simd::hashLanes(cell ^ 0x20u)) * 0.8f + 0.2f);
    return e;
  }
};

// What one row of the pass reads besides its pixels.
struct RowTerms {
  const AnaloguePlan &p;
  float l; // the scanline factor
  Grain grain;
  float *lumaLine;
};

// Lanes of float F, or one pixel at a time for float itself.
template <class F> constexpr std::int32_t laneCount = std::int32_t(sizeof(F) / sizeof(float));

// luma of every pixel of a row.
template <class F>
[[gnu::always_inline]] inline void rowLuma(const Pixel *in, std::int32_t w, float *out) {
  std::int32_t x = 0;
  if constexpr (laneCount < F >> 1)
    for (constexpr std::int32_t n = laneCount<F>; x + n <= w; x += n) {
      const simd::Planes<F> c = simd::loadPlanes(in + x, F{});
      const F l = simd::allLanes(c.a == 1.0f) ? simd::lumaLanes<true>(c.r, c.g, c.b, c.a)
                                              : simd::lumaLanes<false>(c.r, c.g, c.b, c.a);
      std::memcpy(out + x, &l, sizeof l);
    }
  for (; x < w; ++x)
    out[x] = luma(in[x]);
}

// One pixel of the row with bleed.
[[gnu::always_inline]] inline void bleedPixel(const Pixel *in, Pixel *out, std::int32_t x,
                                              std::int32_t w, const RowTerms &t) {
  const AnaloguePlan &p = t.p;
  simd::F4 v = simd::load(in[x]);
  float lp = t.lumaLine[x];
  if (p.split != 0) {
    Pixel c = in[x];
    splitChannels(c, in, x, p.split, w);
    v[0] = c.r;
    v[2] = c.b;
    lp = luma(c);
  }
  const std::size_t from = std::size_t(std::clamp(x - p.reach, 0, w - 1));
  v = bleedFrom(v, lp, in[from], t.lumaLine[from], p.bleedAmount);
  const float e = t.grain.at(x);
  simd::store(out[x], simd::select(simd::colourLanes, v * t.l + v[3] * e, v));
}

// One pixel of the row without bleed.
[[gnu::always_inline]] inline void plainPixel(const Pixel *in, Pixel *out, std::int32_t x,
                                              std::int32_t w, const RowTerms &t) {
  Pixel c = in[x];
  if (t.p.split != 0) splitChannels(c, in, x, t.p.split, w);
  const float e = t.grain.at(x);
  const float a = c.a;
  out[x] = {c.r * t.l + a * e, c.g * t.l + a * e, c.b * t.l + a * e, a};
}

// The split's red and blue of the pixels at x, lane by lane as splitChannels
// takes them (the pixels d to either side lie inside the row).
template <bool opaque, class F>
[[gnu::always_inline]] inline void splitLanes(const Pixel *in, std::int32_t x, std::int32_t d,
                                              simd::Planes<F> &c) {
  const simd::Planes<F> right = simd::loadPlanes(in + x + d, F{});
  const simd::Planes<F> left = simd::loadPlanes(in + x - d, F{});
  c.r = simd::unpremultiplyLanes<opaque>(right.r, right.a) * c.a;
  c.b = simd::unpremultiplyLanes<opaque>(left.b, left.a) * c.a;
}

// bleedFrom on one plane: q the plane of the pixels bleeding in, qa their
// alpha.
template <bool opaque, class F>
[[gnu::always_inline]] inline F bleedLanes(F c, F a, F lp, F q, F qa, F lq, float amount) {
  return c + ((lp + simd::unpremultiplyLanes<opaque>(q, qa) - lq -
               simd::unpremultiplyLanes<opaque>(c, a)) *
              a) *
                 0.8f * amount;
}

// The pixels x to x + n - 1 of the row with bleed, every pixel they read
// inside the row; opaque when all of those have alpha 1.
template <bool opaque, bool split, class F>
[[gnu::always_inline]] inline void bleedLanesAt(const Pixel *in, Pixel *out, std::int32_t x,
                                                const RowTerms &t) {
  const AnaloguePlan &p = t.p;
  simd::Planes<F> c = simd::loadPlanes(in + x, F{});
  F lp;
  if constexpr (split) {
    splitLanes<opaque>(in, x, p.split, c);
    lp = simd::lumaLanes<opaque>(c.r, c.g, c.b, c.a);
  } else {
    lp = simd::loadLanes<F>(t.lumaLine + x);
  }
  const simd::Planes<F> q = simd::loadPlanes(in + x - p.reach, F{});
  const F lq = simd::loadLanes<F>(t.lumaLine + x - p.reach);
  const F e = t.grain.lanes<F>(x);
  const float amount = p.bleedAmount;
  const F r = bleedLanes<opaque>(c.r, c.a, lp, q.r, q.a, lq, amount);
  const F g = bleedLanes<opaque>(c.g, c.a, lp, q.g, q.a, lq, amount);
  const F b = bleedLanes<opaque>(c.b, c.a, lp, q.b, q.a, lq, amount);
  simd::storePlanes(out + x,
                    simd::Planes<F>{r * t.l + c.a * e, g * t.l + c.a * e, b * t.l + c.a * e, c.a});
}

// The pixels x to x + n - 1 of the row without bleed, as planes.
template <bool opaque, bool split, class F>
[[gnu::always_inline]] inline void plainLanesAt(const Pixel *in, Pixel *out, std::int32_t x,
                                                const RowTerms &t) {
  simd::Planes<F> c = simd::loadPlanes(in + x, F{});
  if constexpr (split) splitLanes<opaque>(in, x, t.p.split, c);
  const F e = t.grain.lanes<F>(x);
  simd::storePlanes(
      out + x, simd::Planes<F>{c.r * t.l + c.a * e, c.g * t.l + c.a * e, c.b * t.l + c.a * e, c.a});
}

// Pixels to a register of F in the pixel-major loops below: one for four
// lanes, two for eight.
template <class F> constexpr std::int32_t pixelsPerRegister = laneCount<F> / 4;

// Lane `lane` of each pixel of the register on all four of its lanes.
template <int lane> [[gnu::always_inline]] inline simd::F4 spread(simd::F4 v) {
  return __builtin_shufflevector(v, v, lane, lane, lane, lane);
}
template <int lane> [[gnu::always_inline]] inline simd::F8 spread(simd::F8 v) {
  return __builtin_shufflevector(v, v, lane, lane, lane, lane, lane + 4, lane + 4, lane + 4,
                                 lane + 4);
}

// Of e, one value per pixel of a group, those of the pixels of register r,
// each on its pixel's four lanes.
template <int r> [[gnu::always_inline]] inline simd::F4 groupTerms(simd::F4 e) {
  return __builtin_shufflevector(e, e, r, r, r, r);
}
template <int r> [[gnu::always_inline]] inline simd::F8 groupTerms(simd::F8 e) {
  return __builtin_shufflevector(e, e, 2 * r, 2 * r, 2 * r, 2 * r, 2 * r + 1, 2 * r + 1, 2 * r + 1,
                                 2 * r + 1);
}

// The colour lanes of v with the alpha lanes of c.
[[gnu::always_inline]] inline simd::F4 withAlpha(simd::F4 v, simd::F4 c) {
  return __builtin_shufflevector(v, c, 0, 1, 2, 7);
}
[[gnu::always_inline]] inline simd::F8 withAlpha(simd::F8 v, simd::F8 c) {
  return __builtin_shufflevector(v, c, 0, 1, 2, 11, 4, 5, 6, 15);
}

// Register r of the pixels x to x + n - 1 of the row with neither bleed nor
// split, the pixels as they lie in memory: plainPixel lane by lane, with e
// the row's noise and dropout terms of the n pixels.
template <int r, class F>
[[gnu::always_inline]] inline void plainRegister(const Pixel *in, Pixel *out, std::int32_t x, F e,
                                                 float l) {
  const std::int32_t at = x + r * pixelsPerRegister<F>;
  const F c = simd::loadLanes<F>(in + at);
  const F v = c * l + spread<3>(c) * groupTerms<r>(e);
  const F result = withAlpha(v, c);
  std::memcpy(out + at, &result, sizeof result);
}

// The n pixels from x of such a row, with their terms computed once.
template <class F>
[[gnu::always_inline]] inline void plainRegisters(const Pixel *in, Pixel *out, std::int32_t x,
                                                  const RowTerms &t) {
  const F e = t.grain.lanes<F>(x);
  const float l = t.l;
  plainRegister<0>(in, out, x, e, l);
  plainRegister<1>(in, out, x, e, l);
  plainRegister<2>(in, out, x, e, l);
  plainRegister<3>(in, out, x, e, l);
}

// Whether every pixel the lanes at x read has alpha 1.
template <class F>
[[gnu::always_inline]] inline bool opaqueAt(const Pixel *in, std::int32_t x, std::int32_t d,
                                            std::int32_t reach, bool bleed) {
  const F one = F{} + 1.0f;
  auto mask = simd::loadPlanes(in + x, F{}).a == one;
  if (d != 0)
    mask &=
        (simd::loadPlanes(in + x + d, F{}).a == one) & (simd::loadPlanes(in + x - d, F{}).a == one);
  if (bleed) mask &= simd::loadPlanes(in + x - reach, F{}).a == one;
  return simd::allLanes(mask);
}

template <bool bleed>
[[gnu::always_inline]] inline void pixelAt(const Pixel *in, Pixel *out, std::int32_t x,
                                           std::int32_t w, const RowTerms &t) {
  if constexpr (bleed)
    bleedPixel(in, out, x, w, t);
  else
    plainPixel(in, out, x, w, t);
}

template <bool bleed, bool split, class F>
[[gnu::always_inline]] inline void lanesAt(const Pixel *in, Pixel *out, std::int32_t x,
                                           const RowTerms &t) {
  if constexpr (bleed) {
    if (opaqueAt<F>(in, x, t.p.split, t.p.reach, bleed))
      bleedLanesAt<true, split, F>(in, out, x, t);
    else
      bleedLanesAt<false, split, F>(in, out, x, t);
  } else if constexpr (split) {
    if (opaqueAt<F>(in, x, t.p.split, t.p.reach, bleed))
      plainLanesAt<true, split, F>(in, out, x, t);
    else
      plainLanesAt<false, split, F>(in, out, x, t);
  } else {
    // Nothing divides: the lanes need no planes.
    plainRegisters<F>(in, out, x, t);
  }
}

// The row: single pixels where a neighbour the pass reads would fall outside
// the row (where it is clamped), groups of n lanes elsewhere. Every lane
// makes the operations of the single-pixel code in the same order, so the
// pixels are the same whichever loop writes them.
template <bool bleed, bool split, class F>
[[gnu::always_inline]] inline void rowWith(const Pixel *in, Pixel *out, std::int32_t w,
                                           const RowTerms &t) {
  std::int32_t x = 0;
  if constexpr (laneCount < F >> 1) {
    constexpr std::int64_t n = laneCount<F>;
    const std::int64_t d = split ? std::abs(std::int64_t(t.p.split)) : 0;
    const std::int64_t first = std::max<std::int64_t>(d, bleed ? t.p.reach : 0);
    const std::int64_t last = std::int64_t(w) - n - d; // the last group's start
    if (first <= last) {
      for (; x < first; ++x)
        pixelAt<bleed>(in, out, x, w, t);
      for (; x <= last; x += std::int32_t(n))
        lanesAt<bleed, split, F>(in, out, x, t);
    }
  }
  for (; x < w; ++x)
    pixelAt<bleed>(in, out, x, w, t);
}

template <class F>
[[gnu::always_inline]] inline void analogueRow(const Pixel *in, Pixel *out, std::int32_t y,
                                               const AnaloguePlan &p, const Pass &pass,
                                               float *lumaLine) {
  const std::int32_t w = pass.width;
  const float wave = float(maths::cos(std::numbers::pi * y / pass.scaleY));
  const float l = 1.0f - 0.5f * p.scanlines * (0.5f + 0.5f * wave);
  const RowTerms t{
      p, l,
      Grain{p.noise, p.dropout,
            toUnit(cellHash(pass.frameKey, 0, std::uint32_t(y), 0x21)) < p.dropout * 0.18f,
            pass.frameKey, hash32(std::uint32_t(y) + 0x9e3779b9u), p.columnHashes.data()},
      lumaLine};
  if (p.bleed) {
    rowLuma<F>(in, w, lumaLine);
    if (p.split != 0)
      rowWith<true, true, F>(in, out, w, t);
    else
      rowWith<true, false, F>(in, out, w, t);
  } else if (p.split != 0) {
    rowWith<false, true, F>(in, out, w, t);
  } else {
    rowWith<false, false, F>(in, out, w, t);
  }
}

using Row = void (*)(const Pixel *, Pixel *, std::int32_t, const AnaloguePlan &, const Pass &,
                     float *);

void rowOne(const Pixel *in, Pixel *out, std::int32_t y, const AnaloguePlan &p, const Pass &pass,
            float *lumaLine) {
  analogueRow<float>(in, out, y, p, pass, lumaLine);
}

void rowFour(const Pixel *in, Pixel *out, std::int32_t y, const AnaloguePlan &p, const Pass &pass,
             float *lumaLine) {
  analogueRow<simd::F4>(in, out, y, p, pass, lumaLine);
}

#if defined(__x86_64__)
// Eight lanes to a register; contraction is off, so no multiply and add
// fuse and the bits are those of the narrower loops.
[[gnu::target("avx2")]] void rowEight(const Pixel *in, Pixel *out, std::int32_t y,
                                      const AnaloguePlan &p, const Pass &pass, float *lumaLine) {
  analogueRow<simd::F8>(in, out, y, p, pass, lumaLine);
}
#endif

Row rowFor(simd::Width width) {
#if defined(__x86_64__)
  return simd::loopFor<Row>(width, rowOne, rowFour, rowEight);
#else
  return simd::loopFor<Row>(width, rowOne, rowFour, nullptr);
#endif
}

} // namespace

RowPass analogueRows(const Settings &s, const Pass &pass, simd::Width width) {
  AnaloguePlan p = plan(s, pass);
  // Split and bleed read neighbours along the row, so each row is read from
  // a copy of itself, made while the row is in cache, and written in place.
  const bool neighbours = p.split != 0 || p.bleed;
  const Row row = rowFor(width);
  return {[p = std::move(p), pass, row, neighbours](const Frame &from, Frame &to, std::int32_t y0,
                                                    std::int32_t y1) {
    const auto w = std::size_t(pass.width);
    // The row's luminances, written before they are read.
    const auto lumaLine = std::make_unique_for_overwrite<float[]>(w);
    const auto copy = neighbours ? std::make_unique_for_overwrite<Pixel[]>(w) : nullptr;
    for (std::int32_t y = y0; y < y1; ++y) {
      const Pixel *in = from.row(y);
      if (copy) in = static_cast<const Pixel *>(std::memcpy(copy.get(), in, w * sizeof(Pixel)));
      row(in, to.row(y), y, p, pass, lumaLine.get());
    }
  }};
}

RowPass analogueRows(const Settings &s, const Pass &pass) {
  return analogueRows(s, pass, simd::widest());
}

void analogue(Frame &frame, Frame &scratch, const Settings &s, const Pass &pass) {
  analogue(frame, scratch, s, pass, simd::widest());
}

void analogue(Frame &frame, Frame &, const Settings &s, const Pass &pass, simd::Width width) {
  const RowPass rows = analogueRows(s, pass, width);
  parallelRows(pass.height, pass.cost(), pass.abort,
               [&](std::int32_t y0, std::int32_t y1) { rows.run(frame, frame, y0, y1); });
}

} // namespace zarvik::classic
