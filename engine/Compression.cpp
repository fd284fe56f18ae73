#include "engine/Compression.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "engine/Numeric.h"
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

// Mean of (R - Y, G - Y, B - Y) over a block, with straight colour.
Pixel meanChroma(const Frame &work, const float *lum, std::int32_t y0, std::int32_t y1,
                 std::int32_t x0, std::int32_t x1) {
  double r = 0, g = 0, b = 0;
  for (std::int32_t y = y0; y < y1; ++y) {
    const Pixel *in = work.row(y);
    const float *l = lum + std::size_t(y - y0) * std::size_t(work.width);
    for (std::int32_t x = x0; x < x1; ++x) {
      const Pixel &p = in[x];
      const double yl = l[x];
      r += double(unpremultiply(p.r, p.a)) - yl;
      g += double(unpremultiply(p.g, p.a)) - yl;
      b += double(unpremultiply(p.b, p.a)) - yl;
    }
  }
  const double n = double(y1 - y0) * double(x1 - x0);
  return {float(r / n), float(g / n), float(b / n), 0.0f};
}

float quantiseChannel(float v, float a, const Codec &c, float offset) {
  const float straight = unpremultiply(v, a);
  return v + c.strength * (std::round(straight * c.levels) / c.levels * a - v) + offset * a;
}

// One block: chroma share, quantisation with the block offset, ringing and
// the stale patch, from the working frame into the scratch frame.
void codeBlock(const Frame &work, Frame &scratch, const float *lum, const Codec &c, std::int32_t y0,
               std::int32_t y1, std::int32_t x0, std::int32_t by) {
  const std::int32_t x1 = std::min(x0 + c.blockWidth, work.width);
  const std::uint32_t bx = std::uint32_t(x0 / c.blockWidth);
  const Pixel mean = c.chroma > 0.0f ? meanChroma(work, lum, y0, y1, x0, x1) : Pixel{};
  const float offset =
      (toUnit(cellHash(c.seed, bx, std::uint32_t(by), 0x51)) - 0.5f) * c.offsetScale * 0.2f;
  const bool stale = c.delay && toUnit(cellHash(c.seed, bx, std::uint32_t(by), 0x52)) < c.stale;
  const std::int32_t last = work.width - 1;
  for (std::int32_t y = y0; y < y1; ++y) {
    const Pixel *in = work.row(y);
    const float *l = lum + std::size_t(y - y0) * std::size_t(work.width);
    Pixel *out = scratch.row(y);
    for (std::int32_t x = x0; x < x1; ++x) {
      Pixel p = in[x];
      const float yl = l[x];
      if (c.chroma > 0.0f) {
        const Pixel cand{(yl + mean.r) * p.a, (yl + mean.g) * p.a, (yl + mean.b) * p.a, p.a};
        if (c.chroma >= 1.0f) {
          p = cand;
        } else {
          p.r = p.r + (cand.r - p.r) * c.chroma;
          p.g = p.g + (cand.g - p.g) * c.chroma;
          p.b = p.b + (cand.b - p.b) * c.chroma;
        }
      }
      if (c.quantise) {
        p.r = quantiseChannel(p.r, p.a, c, offset);
        p.g = quantiseChannel(p.g, p.a, c, offset);
        p.b = quantiseChannel(p.b, p.a, c, offset);
      }
      if (c.ringing > 0.0f) {
        // Second difference of the luminance before the pass, across block borders.
        const float left = l[x > 0 ? x - 1 : 0];
        const float right = l[x < last ? x + 1 : last];
        const float k = p.a * ((2 * yl - left) - right) * c.ringing * 0.7f;
        p.r += k;
        p.g += k;
        p.b += k;
      }
      if (stale) {
        const Pixel &d = c.delay->at(x, y);
        p = {p.r + (d.r - p.r) * 0.85f, p.g + (d.g - p.g) * 0.85f, p.b + (d.b - p.b) * 0.85f,
             p.a + (d.a - p.a) * 0.85f};
      }
      out[x] = p;
    }
  }
}

void lumaRows(const Frame &work, float *lum, std::int32_t y0, std::int32_t y1) {
  for (std::int32_t y = y0; y < y1; ++y) {
    const Pixel *in = work.row(y);
    float *l = lum + std::size_t(y - y0) * std::size_t(work.width);
    for (std::int32_t x = 0; x < work.width; ++x)
      l[x] = luma(in[x]);
  }
}

} // namespace

void compressionPass(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed,
                     const FrameView *delay, double scaleX, double scaleY, const Abort &abort) {
  const Codec c = makeCodec(work, s, frameSeed, delay, scaleX, scaleY);
  fitScratch(scratch, work.width, work.height);
  const std::int32_t blockRows = (work.height + c.blockHeight - 1) / c.blockHeight;
  parallelRows(blockRows, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t j0, std::int32_t j1) {
                 // One luminance buffer per job, written before it is read.
                 const auto lum = std::make_unique_for_overwrite<float[]>(
                     std::size_t(c.blockHeight) * std::size_t(work.width));
                 for (std::int32_t j = j0; j < j1; ++j) {
                   const std::int32_t y0 = j * c.blockHeight;
                   const std::int32_t y1 = std::min(y0 + c.blockHeight, work.height);
                   lumaRows(work, lum.get(), y0, y1);
                   for (std::int32_t x0 = 0; x0 < work.width; x0 += c.blockWidth)
                     codeBlock(work, scratch, lum.get(), c, y0, y1, x0, j);
                 }
               });
  std::swap(work, scratch);
}

} // namespace zarvik
