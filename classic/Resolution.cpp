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

constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Every pixel of the block becomes the block's mean, summed in double.
void flattenBlock(Frame &frame, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                  std::int32_t y1) {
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

struct Quantiser {
  bool active;
  float steps; // levels - 1
  std::array<std::array<float, 4>, 4> offsets;

  void apply(Pixel &p, std::int32_t x, std::int32_t y) const {
    if (!active || !(p.a > 0.000001f)) return;
    const float o = offsets[std::size_t(y % 4)][std::size_t(x % 4)];
    // Colour lanes: clamp(c / a + o, 0, 1), rounded to a step, times a;
    // the alpha lane's result is dropped.
    const simd::F4 c = simd::load(p);
    const simd::F4 v = simd::clampUnit(c / p.a + o);
    const simd::F4 q = simd::roundHalfAway(v * steps) / steps * p.a;
    simd::store(p, simd::select(simd::colourLanes, q, c));
  }
};

Quantiser quantiser(const Settings &s) {
  const std::int32_t levels = std::clamp(s.levels, 2, 256);
  Quantiser q{levels < 256, float(levels - 1), {}};
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 4; ++x)
      q.offsets[y][x] =
          float((((bayer[y][x] + 0.5) * 0.0625) - 0.5) * s.dither / double(levels - 1));
  return q;
}

} // namespace

void pixelate(Frame &frame, const Settings &s, const Pass &pass) {
  const std::int32_t w = pass.width, h = pass.height;
  const std::int32_t bw = scaledLength(s.pixelSize, pass.scaleX, w);
  const std::int32_t bh = scaledLength(s.pixelSize, pass.scaleY, h);
  parallelRows((h + bh - 1) / bh, pass.cost(), pass.abort, [&](std::int32_t r0, std::int32_t r1) {
    for (std::int32_t r = r0; r < r1; ++r) {
      const std::int32_t y0 = r * bh, y1 = std::min(y0 + bh, h);
      for (std::int32_t x0 = 0; x0 < w; x0 += bw)
        flattenBlock(frame, x0, std::min(x0 + bw, w), y0, y1);
    }
  });
}

void quantiseAndMix(Frame &frame, const Frame *input, const Settings &s, const Pass &pass) {
  const Quantiser q = quantiser(s);
  const float mix = float(std::clamp(s.mix, 0.0, 1.0));
  const Frame *blend = s.mix < 1 ? input : nullptr;
  parallelRows(pass.height, pass.cost(), pass.abort, [&](std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) {
      Pixel *row = frame.row(y);
      for (std::int32_t x = 0; x < pass.width; ++x) {
        q.apply(row[x], x, y);
        if (blend) row[x] = lerp(blend->at(x, y), row[x], mix);
      }
    }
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
