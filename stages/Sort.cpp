#include "stages/Sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

#include "engine/FrameSeed.h"
#include "engine/Numeric.h"
#include "engine/Rounding.h"
#include "engine/RunSort.h"
#include "engine/Trigonometry.h"
#include "engine/Vector.h"
#include "parallel/Parallel.h"
#include "stages/SortPaths.h"

namespace zarvik {
namespace sorting {
namespace {

struct Colour {
  float r, g, b;
};

Colour unpremultiplied(const Pixel &p) {
  if (p.a == 1.0f) return {p.r, p.g, p.b};
  if (p.a > 0.000001f) return {p.r / p.a, p.g / p.a, p.b / p.a};
  return {0.0f, 0.0f, 0.0f};
}

float hue(const Colour &c) {
  const float mx = std::max(c.r, std::max(c.g, c.b));
  const float mn = std::min(c.r, std::min(c.g, c.b));
  const float d = mx - mn;
  if (d < 0.000001f) return 0.0f;
  float h;
  if (mx == c.r)
    h = (c.g - c.b) / d;
  else if (mx == c.g)
    h = (c.b - c.r) / d + 2.0f;
  else
    h = (c.r - c.g) / d + 4.0f;
  const float turn = h / 6.0f + 1.0f;
  return turn - std::floor(turn);
}

float saturation(const Colour &c) {
  const float mx = std::max(c.r, std::max(c.g, c.b));
  const float mn = std::min(c.r, std::min(c.g, c.b));
  return mx > 0.000001f ? (mx - mn) / mx : 0.0f;
}

} // namespace

Family directionFamily(std::int32_t direction) {
  if (direction < -1) return Family::Rows;
  return Family(std::min(direction / 2, 5));
}

Family resolveMotion(const MotionField &field) {
  double sumX = 0, sumY = 0;
  for (const Vector &v : field.vectors) {
    sumX += v.x;
    sumY += v.y;
  }
  const double ax = std::abs(sumX), ay = std::abs(sumY);
  if (ax + ay < 0.001) return Family::Rows;
  if (ax > 2 * ay) return Family::Rows;
  if (ay > 2 * ax) return Family::Columns;
  return sumX * sumY >= 0 ? Family::Rising : Family::Falling;
}

Key sortKey(std::int32_t key) {
  return Key(key) >= Key::Hue && Key(key) <= Key::Blue ? Key(key) : Key::Luminance;
}

namespace {

template <Key K> float keyAs(const Pixel &p) {
  const Colour c = unpremultiplied(p);
  if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b)) return 0.0f;
  float k;
  if constexpr (K == Key::Hue)
    k = hue(c);
  else if constexpr (K == Key::Saturation)
    k = saturation(c);
  else if constexpr (K == Key::Red)
    k = c.r;
  else if constexpr (K == Key::Green)
    k = c.g;
  else if constexpr (K == Key::Blue)
    k = c.b;
  else
    k = luma(p);
  // Huge finite colours can still overflow the hue or saturation arithmetic;
  // a NaN key would break the ordering the stable sort relies on.
  return std::isfinite(k) ? k : 0.0f;
}

} // namespace

KeyFunction keyFunction(Key key) {
  switch (key) {
  case Key::Hue:
    return keyAs<Key::Hue>;
  case Key::Saturation:
    return keyAs<Key::Saturation>;
  case Key::Red:
    return keyAs<Key::Red>;
  case Key::Green:
    return keyAs<Key::Green>;
  case Key::Blue:
    return keyAs<Key::Blue>;
  default:
    return keyAs<Key::Luminance>;
  }
}

float keyOf(const Pixel &p, Key key) { return keyFunction(key)(p); }

std::int32_t PathSet::count() const {
  switch (family) {
  case Family::Columns:
    return width;
  case Family::Rising:
  case Family::Falling:
    return width + height - 1;
  default:
    return height;
  }
}

void PathSet::collect(std::int32_t p, std::vector<std::int32_t> &out) const {
  out.clear();
  switch (family) {
  case Family::Columns:
    for (std::int32_t y = 0; y < height; ++y)
      out.push_back(p + y * width);
    break;
  case Family::Curves:
    // Path and offset both lie in [0, height), so one subtraction does the
    // modulo.
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t row = p + offsets[std::size_t(x)];
      out.push_back(x + (row >= height ? row - height : row) * width);
    }
    break;
  case Family::Rising:
    for (std::int32_t x = p < width ? p : 0, y = p < width ? 0 : p - width + 1;
         x < width && y < height; ++x, ++y)
      out.push_back(x + y * width);
    break;
  case Family::Falling:
    for (std::int32_t x = p < width ? p : 0, y = p < width ? height - 1 : width + height - 2 - p;
         x < width && y >= 0; ++x, --y)
      out.push_back(x + y * width);
    break;
  default:
    for (std::int32_t x = 0; x < width; ++x)
      out.push_back(x + p * width);
    break;
  }
}

std::vector<std::int32_t> curveOffsets(std::int32_t width, std::int32_t height, double curve,
                                       double time, double scaleX, double scaleY) {
  std::vector<std::int32_t> offsets(std::size_t(std::max(width, 0)));
  const double period = std::max(48 * scaleX, 1.0);
  for (std::int32_t x = 0; x < width; ++x) {
    const double rows = roundHalfAway(maths::sin(0.03 * time + x / period) * curve * scaleY);
    // Reduced modulo the height in double, so no out-of-range (or NaN) value
    // is ever converted to an integer; the wrapped row is the same.
    double wrapped = std::isfinite(rows) ? std::fmod(rows, double(height)) : 0.0;
    if (wrapped < 0) wrapped += height;
    offsets[std::size_t(x)] = std::int32_t(wrapped);
  }
  return offsets;
}

Thresholds thresholds(const Settings &s, double time) {
  const double drift =
      s.thresholdDrift * maths::sin(2 * std::numbers::pi * s.thresholdSpeed * time / 24);
  return {std::min(s.low, s.high) + drift, std::max(s.low, s.high) + drift};
}

} // namespace sorting

namespace {

using namespace sorting;

// The smallest float whose value is at least v; NaN for NaN. Values beyond
// the float range are compared before any conversion.
float lowestFloatFrom(double v) {
  constexpr double largest = std::numeric_limits<float>::max();
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (v > largest) return inf;
  if (v < -largest) return -inf;
  float f = float(v);
  if (double(f) < v) f = std::nextafter(f, inf);
  return f;
}

// The largest float whose value is at most v; NaN for NaN.
float highestFloatTo(double v) {
  constexpr double largest = std::numeric_limits<float>::max();
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (v > largest) return inf;
  if (v < -largest) return -inf;
  float f = float(v);
  if (double(f) > v) f = std::nextafter(f, -inf);
  return f;
}

// Everything the path job needs, derived once per call.
struct RunPlan {
  Thresholds range;
  // The smallest float at least range.lo and the largest at most range.hi:
  // for a float l that is not NaN, range.lo <= double(l) exactly when
  // l >= lowest, and double(l) <= range.hi exactly when l <= highest.
  float lowest, highest;
  std::int32_t limit;
  std::uint32_t breakSeed;
  double breakChance;
  KeyFunction key;
  bool lumaKey; // the key is the luminance the eligibility test computes
  bool descending;
  float amount;

  // hash32(position + 0x9e3779b9) of every path position, the part of the
  // break hash (cellHash(breakSeed, path, position, 0x57)) that all paths
  // share; filled only with breaks on.
  std::vector<std::uint32_t> positionHashes;

  // The luminance key is 0 for colours that are not finite once
  // un-premultiplied, else the pixel's luminance l. An opaque pixel whose
  // colour is not finite has a luminance sum that is not finite either,
  // which luma gives as 0, so its key is l as it is.
  float keyOf(const Pixel &px, float l) const {
    if (!lumaKey) return key(px);
    const float a = px.a;
    if (a == 1.0f || !(a > 0.000001f)) return l;
    return finite(px.r / a) && finite(px.g / a) && finite(px.b / a) ? l : 0.0f;
  }

  static bool finite(float v) {
    return (std::bit_cast<std::uint32_t>(v) & 0x7f800000u) != 0x7f800000u;
  }
};

// Reserved once per job and reused for every path; no path is longer than
// longest, and each place is written before it is read.
struct PathBuffers {
  std::vector<std::int32_t> path;
  std::unique_ptr<float[]> luma;             // per place, for alpha above 0
  std::unique_ptr<unsigned char[]> eligible; // per place
  std::vector<Pixel> strip;                  // columns gathered side by side
  RunBuffers runs;

  PathBuffers(std::int32_t longest, std::int32_t limit)
      : luma(std::make_unique_for_overwrite<float[]>(std::size_t(longest))),
        eligible(std::make_unique_for_overwrite<unsigned char[]>(std::size_t(longest))) {
    path.reserve(std::size_t(longest));
    runs.reserve(limit);
  }
};

// The luminance of places i0 to n - 1 of a path whose pixels are at(0) ...
// at(n - 1), computed once for the eligibility test and the key, and their
// eligibility before breaks; the test takes every term without branching,
// as a place's eligibility does not depend on the order they are taken in.
template <class At>
void markPlaces(const At &at, std::int32_t i0, std::int32_t n, const RunPlan &plan, float *lum,
                unsigned char *eligible) {
  const double lo = plan.range.lo, hi = plan.range.hi;
  for (std::int32_t i = i0; i < n; ++i) {
    const Pixel &px = at(i);
    const bool visible = px.a > 0;
    const float l = visible ? luma(px) : 0.0f;
    lum[i] = l;
    eligible[i] = visible & (lo <= double(l)) & (double(l) <= hi);
  }
}

// markPlaces for a path whose pixels lie side by side, four at a time: luma
// on the lanes with its operations in their order (a lane whose alpha is 1
// divides by 1, which changes nothing, and the divide is left out when every
// alpha is 1), and the thresholds as the floats that bound them.
void markLine(const Pixel *line, std::int32_t n, const RunPlan &plan, float *lum,
              unsigned char *eligible) {
  using namespace simd;
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Planes<F4> q = loadPlanes(line + i, F4{});
    const F4 y = (q.r * 0.2126f + q.g * 0.7152f) + q.b * 0.0722f;
    const I4 divides = q.a > 0.000001f;
    const F4 straight = allLanes(q.a == 1.0f)
                            ? y
                            : select(divides, y / select(divides, q.a, splat(1.0f)), splat(0.0f));
    const I4 finite = (reinterpret_cast<I4>(straight) & 0x7f800000) != 0x7f800000;
    const I4 visible = q.a > 0.0f;
    const F4 l = select(finite & visible, straight, splat(0.0f));
    std::memcpy(lum + i, &l, sizeof l);
    const I4 e = visible & (l >= plan.lowest) & (l <= plan.highest);
    for (int k = 0; k < 4; ++k)
      eligible[i + k] = static_cast<unsigned char>(e[k] & 1);
  }
  markPlaces([line](std::int32_t j) -> const Pixel & { return line[j]; }, i, n, plan, lum,
             eligible);
}

// Takes the breaks of path p out of the eligible places.
void breakPath(std::int32_t n, const RunPlan &plan, std::int32_t p, unsigned char *eligible) {
  if (!(plan.breakChance > 0)) return;
  const std::uint32_t breakBase = plan.breakSeed ^ hash32(std::uint32_t(p)) ^ 0x57;
  const std::uint32_t *positionHashes = plan.positionHashes.data();
  for (std::int32_t i = 0; i < n; ++i)
    eligible[i] &= toUnit(hash32(breakBase ^ positionHashes[i])) >= plan.breakChance;
}

// Sorts the runs of a path whose places are marked.
template <class At>
void sortRuns(const At &at, std::int32_t n, const RunPlan &plan, PathBuffers &buf) {
  const float *lum = buf.luma.get();
  const unsigned char *eligible = buf.eligible.get();
  forEachRun(
      n, plan.limit, [&](std::int32_t i) { return eligible[i] != 0; },
      [&](std::int32_t s, std::int32_t e) {
        sortRun(
            e - s, [&](std::int32_t i) -> Pixel & { return at(s + i); },
            [&](std::int32_t i) { return plan.keyOf(at(s + i), lum[s + i]); }, plan.descending,
            plan.amount, buf.runs);
      });
}

// A path whose pixels lie side by side from line on (a row, or a column in a
// strip).
void sortLine(Pixel *line, std::int32_t n, const RunPlan &plan, PathBuffers &buf, std::int32_t p) {
  markLine(line, n, plan, buf.luma.get(), buf.eligible.get());
  breakPath(n, plan, p, buf.eligible.get());
  sortRuns([line](std::int32_t i) -> Pixel & { return line[i]; }, n, plan, buf);
}

void sortPath(Pixel *pixels, const PathSet &paths, const RunPlan &plan, PathBuffers &buf,
              std::int32_t p) {
  if (paths.family == Family::Rows) {
    sortLine(pixels + std::size_t(p) * std::size_t(paths.width), paths.width, plan, buf, p);
    return;
  }
  paths.collect(p, buf.path);
  const std::int32_t *path = buf.path.data();
  const auto at = [pixels, path](std::int32_t i) -> Pixel & { return pixels[path[i]]; };
  const auto n = std::int32_t(buf.path.size());
  markPlaces(at, 0, n, plan, buf.luma.get(), buf.eligible.get());
  breakPath(n, plan, p, buf.eligible.get());
  sortRuns(at, n, plan, buf);
}

// Columns side by side in one sort job: gathered row by row into a strip
// with each column contiguous, sorted there and written back, so that the
// frame is read and written a few cache lines per row instead of one line
// per pixel.
constexpr std::int32_t stripColumns = 16;

void sortStrip(Pixel *pixels, std::int32_t width, std::int32_t height, const RunPlan &plan,
               PathBuffers &buf, std::int32_t x0) {
  const std::int32_t k = std::min(stripColumns, width - x0);
  const auto h = std::size_t(height);
  buf.strip.resize(std::size_t(k) * h);
  for (std::int32_t y = 0; y < height; ++y) {
    const Pixel *row = pixels + std::size_t(y) * std::size_t(width) + std::size_t(x0);
    for (std::int32_t c = 0; c < k; ++c)
      buf.strip[std::size_t(c) * h + std::size_t(y)] = row[c];
  }
  for (std::int32_t c = 0; c < k; ++c)
    sortLine(buf.strip.data() + std::size_t(c) * h, height, plan, buf, x0 + c);
  for (std::int32_t y = 0; y < height; ++y) {
    Pixel *row = pixels + std::size_t(y) * std::size_t(width) + std::size_t(x0);
    for (std::int32_t c = 0; c < k; ++c)
      row[c] = buf.strip[std::size_t(c) * h + std::size_t(y)];
  }
}

} // namespace

void sortFrame(Frame &frame, const Settings &s, const MotionField &field, double time,
               double scaleX, double scaleY, const Abort &abort) {
  const std::int32_t w = frame.width, h = frame.height;
  PathSet paths{directionFamily(s.direction), w, h, {}};
  if (paths.family == Family::Motion) paths.family = resolveMotion(field);
  if (paths.family == Family::Curves && w > 0)
    paths.offsets = curveOffsets(w, h, s.curve, time, scaleX, scaleY);

  const std::int32_t longest = std::max(w, h);
  const Key key = sortKey(s.sortKey);
  const Thresholds range = thresholds(s, time);
  RunPlan plan{.range = range,
               .lowest = lowestFloatFrom(range.lo),
               .highest = highestFloatTo(range.hi),
               .limit =
                   scaledLength(s.span, paths.family == Family::Columns ? scaleY : scaleX, longest),
               .breakSeed = frameSeed(s, time),
               .breakChance = s.sortBreak,
               .key = keyFunction(key),
               .lumaKey = key == Key::Luminance,
               .descending = descending(s.direction),
               .amount = float(std::clamp(s.sort, 0.0, 1.0)),
               .positionHashes = {}};
  if (plan.breakChance > 0) {
    plan.positionHashes.resize(std::size_t(longest));
    for (std::int32_t i = 0; i < longest; ++i)
      plan.positionHashes[std::size_t(i)] = hash32(std::uint32_t(i) + 0x9e3779b9u);
  }

  Pixel *pixels = frame.pixels.data();
  if (paths.family == Family::Columns) {
    const std::int32_t strips = (w + stripColumns - 1) / stripColumns;
    parallelRows(strips, std::int64_t(w) * h, abort, [&](std::int32_t i0, std::int32_t i1) {
      PathBuffers buf(longest, plan.limit);
      buf.strip.reserve(std::size_t(stripColumns) * std::size_t(h));
      for (std::int32_t i = i0; i < i1; ++i)
        sortStrip(pixels, w, h, plan, buf, i * stripColumns);
    });
    return;
  }
  parallelRows(paths.count(), std::int64_t(w) * h, abort, [&](std::int32_t p0, std::int32_t p1) {
    PathBuffers buf(longest, plan.limit);
    for (std::int32_t p = p0; p < p1; ++p)
      sortPath(pixels, paths, plan, buf, p);
  });
}

} // namespace zarvik
