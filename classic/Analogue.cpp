// Effect 4 of the classic pass: RGB split, chroma bleed, scanlines, noise and
// tape dropouts.
#include <algorithm>
#include <cmath>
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
void splitChannels(Pixel &c, const Pixel *in, std::int32_t x, std::int32_t d, std::int32_t w) {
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

// luma of every pixel of a row.
void rowLuma(const Pixel *in, std::int32_t w, std::vector<float> &out) {
  out.resize(std::size_t(w));
  for (std::int32_t x = 0; x < w; ++x)
    out[std::size_t(x)] = luma(in[x]);
}

// The row's noise and dropout terms of column x.
struct Grain {
  float noise, dropout;
  bool streak;
  std::uint32_t key, rowHash;
  const std::uint32_t *columnHashes;

  float at(std::int32_t x) const {
    const std::uint32_t cell = key ^ columnHashes[std::size_t(x)] ^ rowHash;
    float e = noise * (2.0f * toUnit(hash32(cell ^ 0x1fu)) - 1.0f) * 0.25f;
    if (streak) e += dropout * (toUnit(hash32(cell ^ 0x20u)) * 0.8f + 0.2f);
    return e;
  }
};

// The row with bleed: each pixel's channels in one vector.
void bleedRow(const Pixel *in, Pixel *out, std::int32_t w, const AnaloguePlan &p, float l,
              const Grain &grain, std::vector<float> &lumaLine) {
  rowLuma(in, w, lumaLine);
  for (std::int32_t x = 0; x < w; ++x) {
    simd::F4 v = simd::load(in[x]);
    float lp = lumaLine[std::size_t(x)];
    if (p.split != 0) {
      Pixel c = in[x];
      splitChannels(c, in, x, p.split, w);
      v[0] = c.r;
      v[2] = c.b;
      lp = luma(c);
    }
    const std::size_t from = std::size_t(std::clamp(x - p.reach, 0, w - 1));
    v = bleedFrom(v, lp, in[from], lumaLine[from], p.bleedAmount);
    const float e = grain.at(x);
    simd::store(out[x], simd::select(simd::colourLanes, v * l + v[3] * e, v));
  }
}

void analogueRow(const Pixel *in, Pixel *out, std::int32_t y, const AnaloguePlan &p,
                 const Pass &pass, std::vector<float> &lumaLine) {
  const std::int32_t w = pass.width;
  const float wave = float(maths::cos(std::numbers::pi * y / pass.scaleY));
  const float l = 1.0f - 0.5f * p.scanlines * (0.5f + 0.5f * wave);
  const Grain grain{p.noise,
                    p.dropout,
                    toUnit(cellHash(pass.frameKey, 0, std::uint32_t(y), 0x21)) < p.dropout * 0.18f,
                    pass.frameKey,
                    hash32(std::uint32_t(y) + 0x9e3779b9u),
                    p.columnHashes.data()};
  if (p.bleed) {
    bleedRow(in, out, w, p, l, grain, lumaLine);
    return;
  }
  for (std::int32_t x = 0; x < w; ++x) {
    Pixel c = in[x];
    if (p.split != 0) splitChannels(c, in, x, p.split, w);
    const float e = grain.at(x);
    const float a = c.a;
    out[x] = {c.r * l + a * e, c.g * l + a * e, c.b * l + a * e, a};
  }
}

} // namespace

RowPass analogueRows(const Settings &s, const Pass &pass) {
  AnaloguePlan p = plan(s, pass);
  // Split and bleed read neighbours, so they write to another frame.
  const bool neighbours = p.split != 0 || p.bleed;
  return {[p = std::move(p), pass](const Frame &from, Frame &to, std::int32_t y0, std::int32_t y1) {
            std::vector<float> lumaLine;
            for (std::int32_t y = y0; y < y1; ++y)
              analogueRow(from.row(y), to.row(y), y, p, pass, lumaLine);
          },
          !neighbours};
}

void analogue(Frame &frame, Frame &scratch, const Settings &s, const Pass &pass) {
  const RowPass rows = analogueRows(s, pass);
  if (!rows.inPlace) fitScratch(scratch, pass.width, pass.height);
  Frame &target = rows.inPlace ? frame : scratch;
  parallelRows(pass.height, pass.cost(), pass.abort,
               [&](std::int32_t y0, std::int32_t y1) { rows.run(frame, target, y0, y1); });
  if (!rows.inPlace) std::swap(frame, scratch);
}

} // namespace zarvik::classic
