#include "engine/Compression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/Numeric.h"
#include "engine/Vector.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

// What the pass derives from the settings once per call.
struct Codec {
  std::int32_t blockWidth = 1, blockHeight = 1;
  float chroma = 0; // share of the block's mean chroma, 0 = off
  bool quantise = false;
  float strength = 0; // quantisation pull
  float levels = 64;
  float offsetScale = 0; // block offset amplitude before the hash term
  float ringing = 0;
  double stale = 0;
  const FrameView *delay = nullptr;
  std::uint32_t seed = 0;
};

Codec makeCodec(const Frame &work, const Settings &s, std::uint32_t frameSeed,
                const FrameView *delay, double scaleX, double scaleY) {
  Codec c;
  c.blockWidth = scaledLength(s.codecBlock, scaleX, work.width);
  c.blockHeight = scaledLength(s.codecBlock, scaleY, work.height);
  c.chroma = float(std::clamp(s.chromaBlocks, 0.0, 1.0));
  c.quantise = s.compression > 0;
  c.strength = float(std::min(s.compression, 1.0));
  c.levels = 64.0f - 60.0f * c.strength;
  c.offsetScale = float(std::clamp(s.compression, 0.0, 1.0));
  c.ringing = float(std::clamp(s.ringing, 0.0, 1.0));
  c.stale = s.stale;
  if (fits(delay, work)) c.delay = delay;
  c.seed = frameSeed;
  return c;
}

// The colour of v (a pixel, alpha a) pulled towards its quantised value,
// plus the block offset: v + strength * (round(straight * levels) / levels *
// a - v) + offset * a on each colour lane.
[[gnu::always_inline]] inline simd::F4 quantise(simd::F4 v, float a, const Codec &c, float offset) {
  // unpremultiply on every lane at once.
  const simd::F4 straight = a == 1.0f ? v : a > 0.000001f ? v / a : simd::splat(0.0f);
  const simd::F4 q =
      v + c.strength * (simd::roundHalfAway(straight * c.levels) / c.levels * a - v) + offset * a;
  return simd::select(simd::colourLanes, q, v);
}

// What every pixel of one block shares.
struct BlockTerms {
  simd::F4 mean; // the block's chroma offsets
  float offset;  // the block's brightness offset
  bool stale;
};

using simd::F8;
using simd::I8;
using simd::select;

[[gnu::always_inline]] inline F8 splat8(float v) { return F8{} + v; }
[[gnu::always_inline]] inline F8 pair(float a, float b) { return F8{a, a, a, a, b, b, b, b}; }
inline constexpr I8 colourLanes8 = {-1, -1, -1, 0, -1, -1, -1, 0};

// Two pixels made straight, their alphas in a: a lane whose alpha is not
// above 1e-6 divides by 1 and is then replaced by 0, as the one-pixel code
// gives without dividing. Callers skip it when both alphas are 1, where the
// one-pixel code does not divide either.
[[gnu::always_inline]] inline F8 straightPair(F8 p, F8 a) {
  const I8 divides = a > 0.000001f;
  return select(divides, p / select(divides, a, splat8(1.0f)), splat8(0.0f));
}

// Mean of (R - Y, G - Y, B - Y) over a block, with straight colour; the
// three sums run in the lanes of one vector, each in the scalar order. With
// pairs, two pixels are made straight in one vector of eight floats and then
// added one after the other.
template <bool pairs>
[[gnu::always_inline]] inline Pixel meanChroma(const Frame &work, const float *lum, std::int32_t y0,
                                               std::int32_t y1, std::int32_t x0, std::int32_t x1) {
  simd::D4 sum = {};
  for (std::int32_t y = y0; y < y1; ++y) {
    const Pixel *in = work.row(y);
    const float *l = lum + std::size_t(y - y0) * std::size_t(work.width);
    std::int32_t x = x0;
    if constexpr (pairs)
      for (; x + 2 <= x1; x += 2) {
        F8 v;
        std::memcpy(&v, in + x, sizeof v);
        const F8 a = __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7);
        const F8 straight = a[0] == 1.0f && a[4] == 1.0f ? v : straightPair(v, a);
        sum += simd::widen(__builtin_shufflevector(straight, straight, 0, 1, 2, 3)) - double(l[x]);
        sum +=
            simd::widen(__builtin_shufflevector(straight, straight, 4, 5, 6, 7)) - double(l[x + 1]);
      }
    for (; x < x1; ++x) {
      const simd::F4 v = simd::load(in[x]);
      const float a = v[3];
      const simd::F4 straight = a == 1.0f ? v : a > 0.000001f ? v / a : simd::splat(0.0f);
      sum += simd::widen(straight) - double(l[x]);
    }
  }
  const double n = double(y1 - y0) * double(x1 - x0);
  return {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), 0.0f};
}

// Pixels x and x + 1 of a block row in the two halves of one vector: every
// lane takes the operations of the one-pixel loop below in their order. A
// lane whose alpha is not above 1e-6 divides by 1 and is then replaced by 0,
// as the one-pixel loop gives without dividing.
[[gnu::always_inline]] inline void codePair(const Pixel *in, const float *l, Pixel *out,
                                            std::int32_t x, std::int32_t y, std::int32_t last,
                                            const Codec &c, const BlockTerms &b) {
  F8 p;
  std::memcpy(&p, in + x, sizeof p);
  const F8 a = __builtin_shufflevector(p, p, 3, 3, 3, 3, 7, 7, 7, 7);
  const F8 yl = pair(l[x], l[x + 1]);
  if (c.chroma > 0.0f) {
    const F8 mean = __builtin_shufflevector(b.mean, b.mean, 0, 1, 2, 3, 0, 1, 2, 3);
    const F8 cand = select(colourLanes8, (yl + mean) * a, p);
    p = c.chroma >= 1.0f ? cand : select(colourLanes8, p + (cand - p) * c.chroma, p);
  }
  if (c.quantise) {
    const F8 straight = a[0] == 1.0f && a[4] == 1.0f ? p : straightPair(p, a);
    const F8 q = p + c.strength * (simd::roundHalfAway(straight * c.levels) / c.levels * a - p) +
                 b.offset * a;
    p = select(colourLanes8, q, p);
  }
  if (c.ringing > 0.0f) {
    const F8 left = pair(l[x > 0 ? x - 1 : 0], l[x]);
    const F8 right = pair(l[x + 1], l[x + 1 < last ? x + 2 : last]);
    const F8 k = a * ((2 * yl - left) - right) * c.ringing * 0.7f;
    p = select(colourLanes8, p + k, p);
  }
  if (b.stale) {
    F8 d;
    std::memcpy(&d, &c.delay->at(x, y), sizeof d);
    p = p + (d - p) * 0.85f;
  }
  std::memcpy(out + x, &p, sizeof p);
}

// One block: chroma share, quantisation with the block offset, ringing and
// the stale patch, from the working frame into the scratch frame; with pairs,
// two pixels at a time.
template <bool pairs>
[[gnu::always_inline]] inline void codeBlock(const Frame &work, Frame &scratch, const float *lum,
                                             const Codec &c, std::int32_t y0, std::int32_t y1,
                                             std::int32_t x0, std::int32_t by) {
  const std::int32_t x1 = std::min(x0 + c.blockWidth, work.width);
  const std::uint32_t bx = std::uint32_t(x0 / c.blockWidth);
  const Pixel mean = c.chroma > 0.0f ? meanChroma<pairs>(work, lum, y0, y1, x0, x1) : Pixel{};
  const float offset =
      (toUnit(cellHash(c.seed, bx, std::uint32_t(by), 0x51)) - 0.5f) * c.offsetScale * 0.2f;
  const bool stale = c.delay && toUnit(cellHash(c.seed, bx, std::uint32_t(by), 0x52)) < c.stale;
  const simd::F4 meanLanes = simd::load(mean);
  const std::int32_t last = work.width - 1;
  for (std::int32_t y = y0; y < y1; ++y) {
    const Pixel *in = work.row(y);
    const float *l = lum + std::size_t(y - y0) * std::size_t(work.width);
    Pixel *out = scratch.row(y);
    std::int32_t x = x0;
    if constexpr (pairs) {
      const BlockTerms terms{meanLanes, offset, stale};
      for (; x + 2 <= x1; x += 2)
        codePair(in, l, out, x, y, last, c, terms);
    }
    for (; x < x1; ++x) {
      // The pixel's four channels in one vector; every step below works on
      // the colour lanes and keeps alpha unless it says otherwise.
      simd::F4 p = simd::load(in[x]);
      const float a = p[3];
      const float yl = l[x];
      if (c.chroma > 0.0f) {
        const simd::F4 cand = simd::select(simd::colourLanes, (yl + meanLanes) * a, p);
        p = c.chroma >= 1.0f ? cand : simd::select(simd::colourLanes, p + (cand - p) * c.chroma, p);
      }
      if (c.quantise) p = quantise(p, a, c, offset);
      if (c.ringing > 0.0f) {
        // Second difference of the luminance before the pass, across block borders.
        const float left = l[x > 0 ? x - 1 : 0];
        const float right = l[x < last ? x + 1 : last];
        const float k = a * ((2 * yl - left) - right) * c.ringing * 0.7f;
        p = simd::select(simd::colourLanes, p + k, p);
      }
      if (stale) p = p + (simd::load(c.delay->at(x, y)) - p) * 0.85f;
      simd::store(out[x], p);
    }
  }
}

// luma of eight pixels, one per lane, with its operations in their order; a
// lane whose alpha is 1 divides by 1, which changes nothing, and the divide
// is left out when every alpha is 1.
[[gnu::always_inline]] inline F8 luma8(const Pixel *p) {
  const simd::Planes<F8> q = simd::loadPlanes(p, F8{});
  const F8 y = (q.r * 0.2126f + q.g * 0.7152f) + q.b * 0.0722f;
  const F8 l = simd::allLanes(q.a == 1.0f) ? y : straightPair(y, q.a);
  const I8 finite = (reinterpret_cast<I8>(l) & 0x7f800000) != 0x7f800000;
  return select(finite, l, splat8(0.0f));
}

// The luminance of rows y0 to y1; with wide, eight pixels at a time.
template <bool wide>
[[gnu::always_inline]] inline void lumaRows(const Frame &work, float *lum, std::int32_t y0,
                                            std::int32_t y1) {
  for (std::int32_t y = y0; y < y1; ++y) {
    const Pixel *in = work.row(y);
    float *l = lum + std::size_t(y - y0) * std::size_t(work.width);
    std::int32_t x = 0;
    if constexpr (wide)
      for (; x + 8 <= work.width; x += 8) {
        const F8 v = luma8(in + x);
        std::memcpy(l + x, &v, sizeof v);
      }
    for (; x < work.width; ++x)
      l[x] = luma(in[x]);
  }
}

// One block row: its luminance buffer, then its blocks.
template <bool pairs>
[[gnu::always_inline]] inline void codeBlockRow(const Frame &work, Frame &scratch, float *lum,
                                                const Codec &c, std::int32_t j) {
  const std::int32_t y0 = j * c.blockHeight;
  const std::int32_t y1 = std::min(y0 + c.blockHeight, work.height);
  lumaRows<pairs>(work, lum, y0, y1);
  for (std::int32_t x0 = 0; x0 < work.width; x0 += c.blockWidth)
    codeBlock<pairs>(work, scratch, lum, c, y0, y1, x0, j);
}

using BlockRow = void (*)(const Frame &, Frame &, float *, const Codec &, std::int32_t);

void blockRowBaseline(const Frame &work, Frame &scratch, float *lum, const Codec &c,
                      std::int32_t j) {
  codeBlockRow<false>(work, scratch, lum, c, j);
}

#if defined(__x86_64__) && !defined(ZARVIK_BASELINE_ONLY)
// Two pixels to a register of eight floats; contraction is off, so no
// multiply and add fuse and the bits are those of the baseline.
[[gnu::target("avx2")]] void blockRowWide(const Frame &work, Frame &scratch, float *lum,
                                          const Codec &c, std::int32_t j) {
  codeBlockRow<true>(work, scratch, lum, c, j);
}
#endif

// The block row loop at the width: the pair loop at eight lanes where it
// runs, else the baseline (which runs everywhere with ZARVIK_BASELINE_ONLY,
// so that the suite's digests check it on processors that would take the
// wide path).
BlockRow blockRow(simd::Width width) {
#if defined(__x86_64__) && !defined(ZARVIK_BASELINE_ONLY)
  const BlockRow wide = blockRowWide;
#else
  const BlockRow wide = nullptr;
#endif
  return simd::loopFor(width, blockRowBaseline, blockRowBaseline, wide);
}

} // namespace

void compressionPass(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed,
                     const FrameView *delay, double scaleX, double scaleY, const Abort &abort) {
  compressionPass(work, scratch, s, frameSeed, delay, scaleX, scaleY, abort, simd::widest());
}

void compressionPass(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed,
                     const FrameView *delay, double scaleX, double scaleY, const Abort &abort,
                     simd::Width width) {
  const Codec c = makeCodec(work, s, frameSeed, delay, scaleX, scaleY);
  fitScratch(scratch, work.width, work.height);
  const std::int32_t blockRows = (work.height + c.blockHeight - 1) / c.blockHeight;
  const BlockRow rowPass = blockRow(width);
  parallelRows(blockRows, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t j0, std::int32_t j1) {
                 // One luminance buffer per job, written before it is read.
                 const auto lum = std::make_unique_for_overwrite<float[]>(
                     std::size_t(c.blockHeight) * std::size_t(work.width));
                 for (std::int32_t j = j0; j < j1; ++j)
                   rowPass(work, scratch, lum.get(), c, j);
               });
  std::swap(work, scratch);
}

} // namespace zarvik
