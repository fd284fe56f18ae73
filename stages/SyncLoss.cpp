// Sync loss: every output row is one source row, rolled vertically, snapped
// to the first row of its band when the line repeats, slipped sideways with
// wrap-around, dimmed and sprinkled with noise.
#include "stages/SyncLoss.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/Numeric.h"
#include "engine/Rounding.h"
#include "engine/Vector.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

// What one call derives from the settings, the time and the frame size.
struct SyncPlan {
  std::int32_t width, height;
  double level;        // loss level: signalLoss times the cycle envelope
  std::int64_t offset; // roll offset, in (-height, height)
  std::int32_t band;   // band height of repeated lines
  double lineRepeat;
  float attenuation;    // brightness kept in the blackout at the start of a cycle
  float noiseAmplitude; // 0.3 times the loss level
};

// Non-negative remainder of a by n.
std::int64_t wrapIndex(std::int64_t a, std::int64_t n) { return (a % n + n) % n; }

// The envelope of one loss cycle: lost, recovering, then clean.
double envelope(double phase) {
  if (phase < 0.2) return 1;
  if (phase < 0.5) return (0.5 - phase) / 0.3;
  return 0;
}

// A whole-number offset held in a double (already reduced below the frame
// size); one that is not finite, as from a NaN or infinite roll, moves nothing.
std::int64_t wholeOffset(double v) { return std::isfinite(v) ? std::int64_t(v) : 0; }

SyncPlan makePlan(const Frame &work, const Settings &s, double time, double scaleY) {
  SyncPlan p{};
  p.width = work.width;
  p.height = work.height;
  const double period = std::max(s.signalPeriod, 4);
  const double phase = time / period - std::floor(time / period);
  p.level = s.signalLoss * envelope(phase);
  p.offset =
      wholeOffset(roundHalfAway(std::fmod(time * (p.level + s.roll) * 4 * scaleY, p.height)));
  p.band = scaledLength(s.block, scaleY, work.height);
  p.lineRepeat = s.lineRepeat;
  p.attenuation = phase < 0.1 ? 1.0f - float(std::clamp(s.blackout * p.level, 0.0, 1.0)) : 1.0f;
  p.noiseAmplitude = float(0.3 * p.level);
  return p;
}

// Source row of output row y: rolled, then snapped to its band's first row
// when the output row's band repeats a line.
std::int64_t sourceRow(const SyncPlan &p, std::uint32_t seed, std::int32_t y) {
  std::int64_t o = wrapIndex(p.offset + y, p.height);
  const float r = toUnit(cellHash(seed, 0, std::uint32_t(y / p.band), 0x48));
  if (p.lineRepeat > r) o = wrapIndex(o - o % p.band, p.height);
  return o;
}

// First source column of output row y, as a non-negative column index.
std::int64_t rowShift(const SyncPlan &p, std::uint32_t seed, std::int32_t y) {
  const float j = 2 * toUnit(cellHash(seed, 0, std::uint32_t(y), 0x49)) - 1;
  // Only the shift modulo the width matters; the remainder of a whole double
  // is exact, and it keeps huge shifts in integer range.
  const double s = std::trunc(double(j) * p.level * p.width * 0.1);
  return wrapIndex(wholeOffset(std::fmod(s, p.width)), p.width);
}

// What the pixel loop of one row reads.
struct RowTerms {
  std::uint32_t rowKey; // cellHash(seed, x, y, 0x4a) is hash32(rowKey ^ hash32(x))
  float attenuation, noiseAmplitude;
  const std::uint32_t *columnHashes;
};

[[gnu::always_inline]] inline void syncPixel(const Pixel &q, Pixel &out, std::int32_t x,
                                             const RowTerms &t) {
  const float n = (toUnit(hash32(t.rowKey ^ t.columnHashes[x])) - 0.5f) * t.noiseAmplitude * q.a;
  const float e = t.attenuation;
  out = {q.r * e + n, q.g * e + n, q.b * e + n, q.a};
}

// The same for the pixels x to x + n - 1 from the source pixels q, one to a
// lane.
template <class F>
[[gnu::always_inline]] inline void syncLanes(const Pixel *q, Pixel *out, std::int32_t x,
                                             const RowTerms &t) {
  using U = simd::UintLanes<F>;
  const simd::Planes<F> c = simd::loadPlanes(q, F{});
  const U h = simd::hashLanes(t.rowKey ^ simd::loadLanes<U>(t.columnHashes + x));
  const F n = (simd::toUnitLanes<F>(h) - 0.5f) * t.noiseAmplitude * c.a;
  const float e = t.attenuation;
  simd::storePlanes(out + x, simd::Planes<F>{c.r * e + n, c.g * e + n, c.b * e + n, c.a});
}

// Copies n pixels and tells whether syncPixel with no dimming and no noise
// (attenuation 1, amplitude 0) would have given each of them its own bits:
// no colour is a NaN or a negative zero (which the zero noise turns
// positive), and no alpha is infinite or a NaN (which makes the noise a NaN).
// Lanes of U, one pixel or two to a register, then single pixels.
template <class U> struct ZeroNoiseCheck {
  using I = decltype(U{} > U{});
  static constexpr int lanes = int(sizeof(U) / sizeof(std::uint32_t));
  // A lane goes wrong when its magnitude is above the limit or its bits are
  // the pattern: a colour above infinity (a NaN) or negative zero, an alpha
  // at or above infinity (the alpha's pattern is a NaN, above its limit too).
  static constexpr U limit() {
    U v{};
    for (int k = 0; k < lanes; ++k)
      v[k] = k % 4 == 3 ? 0x7f7fffffu : 0x7f800000u;
    return v;
  }
  static constexpr U pattern() {
    U v{};
    for (int k = 0; k < lanes; ++k)
      v[k] = k % 4 == 3 ? 0x7fffffffu : 0x80000000u;
    return v;
  }
  I bad{};

  [[gnu::always_inline]] void copy(const Pixel *in, Pixel *out) {
    const U bits = simd::loadLanes<U>(in);
    bad |= ((bits & 0x7fffffffu) > limit()) | (bits == pattern());
    std::memcpy(out, &bits, sizeof bits);
  }
};

template <class F>
[[gnu::always_inline]] inline bool copyUnchanged(const Pixel *in, Pixel *out, std::int32_t n) {
  ZeroNoiseCheck<simd::UintLanes<F>> wide;
  ZeroNoiseCheck<simd::U4> single;
  constexpr std::int32_t step = decltype(wide)::lanes / 4;
  std::int32_t x = 0;
  for (; x + step <= n; x += step)
    wide.copy(in + x, out + x);
  for (; x < n; ++x)
    single.copy(in + x, out + x);
  return simd::allLanes(wide.bad == 0) && simd::allLanes(single.bad == 0);
}

// Output row y from its source row, which wraps around at the row's end:
// two runs of consecutive source pixels, each in groups of n lanes and then
// single pixels.
template <class F>
[[gnu::always_inline]] inline void syncRow(const Frame &work, Pixel *out, const SyncPlan &p,
                                           std::uint32_t seed, const std::uint32_t *columnHashes,
                                           std::int32_t y) {
  const Pixel *in = work.row(std::int32_t(sourceRow(p, seed, y)));
  const auto shift = std::int32_t(rowShift(p, seed, y));
  const RowTerms t{seed ^ hash32(std::uint32_t(y) + 0x9e3779b9u) ^ 0x4au, p.attenuation,
                   p.noiseAmplitude, columnHashes};
  // Output pixels start to end come from source pixels start + offset on.
  struct Run {
    std::int32_t start, end, offset;
  };
  const Run runs[2] = {{0, p.width - shift, shift}, {p.width - shift, p.width, shift - p.width}};
  // Without dimming and noise a row is copied; only one that holds a value
  // the arithmetic would change is made again below.
  if constexpr (sizeof(F) > sizeof(float))
    if (t.attenuation == 1.0f && t.noiseAmplitude == 0.0f) {
      bool unchanged = true;
      for (const Run &run : runs)
        unchanged &=
            copyUnchanged<F>(in + (run.start + run.offset), out + run.start, run.end - run.start);
      if (unchanged) return;
    }
  for (const Run &run : runs) {
    std::int32_t x = run.start;
    if constexpr (sizeof(F) > sizeof(float))
      for (constexpr std::int32_t n = sizeof(F) / sizeof(float); x + n <= run.end; x += n)
        syncLanes<F>(in + (x + run.offset), out, x, t);
    for (; x < run.end; ++x)
      syncPixel(in[x + run.offset], out[x], x, t);
  }
}

using Row = void (*)(const Frame &, Pixel *, const SyncPlan &, std::uint32_t, const std::uint32_t *,
                     std::int32_t);

void rowOne(const Frame &work, Pixel *out, const SyncPlan &p, std::uint32_t seed,
            const std::uint32_t *columnHashes, std::int32_t y) {
  syncRow<float>(work, out, p, seed, columnHashes, y);
}

void rowFour(const Frame &work, Pixel *out, const SyncPlan &p, std::uint32_t seed,
             const std::uint32_t *columnHashes, std::int32_t y) {
  syncRow<simd::F4>(work, out, p, seed, columnHashes, y);
}

#if defined(__x86_64__)
// Eight lanes to a register; contraction is off, so no multiply and add
// fuse and the bits are those of the narrower loops.
[[gnu::target("avx2")]] void rowEight(const Frame &work, Pixel *out, const SyncPlan &p,
                                      std::uint32_t seed, const std::uint32_t *columnHashes,
                                      std::int32_t y) {
  syncRow<simd::F8>(work, out, p, seed, columnHashes, y);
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

void syncLoss(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed, double time,
              double scaleY, const Abort &abort) {
  syncLoss(work, scratch, s, frameSeed, time, scaleY, abort, simd::widest());
}

void syncLoss(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed, double time,
              double scaleY, const Abort &abort, simd::Width width) {
  const Row row = rowFor(width);
  fitScratch(scratch, work.width, work.height);
  const SyncPlan plan = makePlan(work, s, time, scaleY);
  std::vector<std::uint32_t> columnHashes(std::size_t(work.width));
  for (std::size_t x = 0; x < columnHashes.size(); ++x)
    columnHashes[x] = hash32(std::uint32_t(x));
  const Frame &src = work;
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y)
                   row(src, scratch.row(y), plan, frameSeed, columnHashes.data(), y);
               });
  std::swap(work, scratch);
}

} // namespace zarvik
