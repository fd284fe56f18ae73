// Effect 4 of the classic pass: RGB split, chroma bleed, scanlines, noise and
// tape dropouts.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "classic/Effects.h"
#include "engine/Numeric.h"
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
  p.split = std::isfinite(split) ? std::int32_t(std::round(split)) : 0;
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

// Takes q's chroma while keeping c's luminance; the order of evaluation is
// part of the result.
void bleedFrom(Pixel &c, const Pixel &q, float amount) {
  const float lp = luma(c), lq = luma(q), a = c.a;
  const auto channel = [&](float &v, float qv) {
    v = v + ((lp + unpremultiply(qv, q.a) - lq - unpremultiply(v, a)) * a) * 0.8f * amount;
  };
  channel(c.r, q.r);
  channel(c.g, q.g);
  channel(c.b, q.b);
}

void analogueRow(const Pixel *in, Pixel *out, std::int32_t y, const AnaloguePlan &p,
                 const Pass &pass) {
  const std::int32_t w = pass.width;
  const float wave = float(std::cos(std::numbers::pi * y / pass.scaleY));
  const float l = 1.0f - 0.5f * p.scanlines * (0.5f + 0.5f * wave);
  const bool streak =
      toUnit(cellHash(pass.frameKey, 0, std::uint32_t(y), 0x21)) < p.dropout * 0.18f;
  const std::uint32_t rowHash = hash32(std::uint32_t(y) + 0x9e3779b9u);
  for (std::int32_t x = 0; x < w; ++x) {
    Pixel c = in[x];
    if (p.split != 0) splitChannels(c, in, x, p.split, w);
    if (p.bleed) bleedFrom(c, in[std::clamp(x - p.reach, 0, w - 1)], p.bleedAmount);
    const std::uint32_t cell = pass.frameKey ^ p.columnHashes[std::size_t(x)] ^ rowHash;
    float e = p.noise * (2.0f * toUnit(hash32(cell ^ 0x1fu)) - 1.0f) * 0.25f;
    if (streak) e += p.dropout * (toUnit(hash32(cell ^ 0x20u)) * 0.8f + 0.2f);
    const float a = c.a;
    out[x] = {c.r * l + a * e, c.g * l + a * e, c.b * l + a * e, a};
  }
}

} // namespace

void analogue(Frame &frame, Frame &scratch, const Settings &s, const Pass &pass) {
  const AnaloguePlan p = plan(s, pass);
  // Split and bleed read neighbours, so they write to scratch.
  const bool neighbours = p.split != 0 || p.bleed;
  if (neighbours) fitScratch(scratch, pass.width, pass.height);
  Frame &target = neighbours ? scratch : frame;
  parallelRows(pass.height, pass.cost(), pass.abort, [&](std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y)
      analogueRow(frame.row(y), target.row(y), y, p, pass);
  });
  if (neighbours) std::swap(frame, scratch);
}

} // namespace zarvik::classic
