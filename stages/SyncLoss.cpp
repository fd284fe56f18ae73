// Sync loss: every output row is one source row, rolled vertically, snapped
// to the first row of its band when the line repeats, slipped sideways with
// wrap-around, dimmed and sprinkled with noise.
#include "stages/SyncLoss.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/Numeric.h"
#include "engine/Rounding.h"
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

void syncRow(const Frame &work, Pixel *out, const SyncPlan &p, std::uint32_t seed,
             const std::vector<std::uint32_t> &columnHashes, std::int32_t y) {
  const Pixel *in = work.row(std::int32_t(sourceRow(p, seed, y)));
  std::int64_t column = rowShift(p, seed, y);
  // cellHash(seed, x, y, 0x4a) with hash32(x) taken from the table.
  const std::uint32_t rowKey = seed ^ hash32(std::uint32_t(y) + 0x9e3779b9u) ^ 0x4au;
  const float e = p.attenuation;
  for (std::int32_t x = 0; x < p.width; ++x) {
    const Pixel &q = in[column];
    const float n =
        (toUnit(hash32(rowKey ^ columnHashes[std::size_t(x)])) - 0.5f) * p.noiseAmplitude * q.a;
    out[x] = {q.r * e + n, q.g * e + n, q.b * e + n, q.a};
    if (++column == p.width) column = 0;
  }
}

} // namespace

void syncLoss(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed, double time,
              double scaleY, const Abort &abort) {
  fitScratch(scratch, work.width, work.height);
  const SyncPlan plan = makePlan(work, s, time, scaleY);
  std::vector<std::uint32_t> columnHashes(std::size_t(work.width));
  for (std::size_t x = 0; x < columnHashes.size(); ++x)
    columnHashes[x] = hash32(std::uint32_t(x));
  const Frame &src = work;
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y)
                   syncRow(src, scratch.row(y), plan, frameSeed, columnHashes, y);
               });
  std::swap(work, scratch);
}

} // namespace zarvik
