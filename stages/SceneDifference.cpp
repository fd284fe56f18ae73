/*
 * Scores how far two frames differ by reading both at the same grid of at most 32 by 18 points.
 * Each point feeds a sum of colour differences, which depends on position, and per-channel
 * histograms, which do not. Frames with equal histograms therefore score at most 0.3, however
 * their pixels are arranged.
 */
#include "stages/SceneDifference.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/Numeric.h"

namespace zarvik {
namespace {

constexpr std::int32_t gridColumns = 32;
constexpr std::int32_t gridRows = 18;
constexpr int bins = 16;

// Un-premultiplied colour, limited to [0, 1]; anything not finite counts as 0.
struct Colour {
  float c[3];
};

float unit(float v) {
  if (!std::isfinite(v) || v < 0.0f) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

Colour colourOf(const Pixel &p) {
  return {{unit(unpremultiply(p.r, p.a)), unit(unpremultiply(p.g, p.a)),
           unit(unpremultiply(p.b, p.a))}};
}

int binOf(float v) {
  const int bin = int(v * float(bins));
  // A value of 1 gives 16, one past the end, so it joins bin 15.
  return bin < bins - 1 ? bin : bins - 1;
}

// Cell centre of sample n out of count along a dimension of the given size;
// 64-bit so that wide frames cannot overflow the product.
std::int32_t cellCentre(std::int32_t size, std::int32_t n, std::int32_t count) {
  // Size 1920 with count 32 gives 30 for n = 0 and 1890 for n = 31.
  return std::int32_t(std::uint64_t(size) * std::uint64_t(2 * n + 1) / std::uint64_t(2 * count));
}

} // namespace

double sceneDifference(const Frame &current, const FrameView &earlier) {
  const std::int32_t w = current.width;
  const std::int32_t h = current.height;
  if (w <= 0 || h <= 0 || !fits(earlier, w, h) || !fits(current, w, h)) return 1.0;

  // A frame under 32 pixels wide gets one sample per column, so none counts twice.
  const std::int32_t cx = w < gridColumns ? w : gridColumns;
  const std::int32_t cy = h < gridRows ? h : gridRows;
  std::array<std::array<std::int32_t, bins>, 3> histNow{}, histThen{};
  double sum = 0;
  for (std::int32_t m = 0; m < cy; ++m) {
    const std::int32_t y = cellCentre(h, m, cy);
    for (std::int32_t n = 0; n < cx; ++n) {
      const std::int32_t x = cellCentre(w, n, cx);
      const Colour a = colourOf(current.at(x, y));
      const Colour b = colourOf(earlier.at(x, y));
      for (int c = 0; c < 3; ++c) {
        sum += std::fabs(a.c[c] - b.c[c]);
        ++histNow[c][binOf(a.c[c])];
        ++histThen[c][binOf(b.c[c])];
      }
    }
  }

  double spread = 0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < bins; ++i)
      spread += std::abs(histNow[c][i] - histThen[c][i]);
  const double samples = double(cx) * double(cy);
  // A channel's histograms differ by at most 2 * samples, hence the 6; black against white gives
  // 0.3 + 0.7 = 1.
  return (0.3 * sum) / (3.0 * samples) + (0.7 * spread) / (6.0 * samples);
}

} // namespace zarvik
