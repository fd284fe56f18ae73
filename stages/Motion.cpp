#include "stages/Motion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/Numeric.h"
#include "engine/Rounding.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

using LumaBuffer = std::vector<float, UninitializedAllocator<float>>;

// Search window per axis: the scaled radius, its coarse step.
struct Radius {
  std::int32_t reach;
  std::int32_t step;
};

Radius searchRadius(std::int32_t search, double scale) {
  double r = roundHalfAway(double(std::clamp(search, 1, 32)) * scale);
  if (r > 64) r = 64;
  if (!(r >= 2)) r = 1;
  const std::int32_t reach = std::int32_t(r);
  return {reach, std::max(reach / 4, 1)};
}

// The reference's luminance, one float per pixel, row-major.
LumaBuffer referenceLuma(const FrameView &reference, const Abort &abort) {
  const std::int32_t w = reference.width;
  LumaBuffer luma(std::size_t(w) * std::size_t(reference.height));
  parallelRows(reference.height, std::int64_t(w) * reference.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y) {
                   const Pixel *row = reference.row(y);
                   float *out = luma.data() + std::size_t(y) * std::size_t(w);
                   for (std::int32_t x = 0; x < w; ++x)
                     out[x] = zarvik::luma(row[x]);
                 }
               });
  return luma;
}

// The 4 x 4 sample points of one block and the current luminance there.
struct BlockSamples {
  std::int32_t x[4], y[4];
  float luma[4][4];
};

struct Matcher {
  const Frame &current;
  const LumaBuffer &reference;
  std::int32_t blockWidth, blockHeight;
  Radius rx, ry;

  BlockSamples samples(std::int32_t i, std::int32_t j) const {
    BlockSamples b;
    for (int k = 0; k < 4; ++k) {
      const std::int32_t m = 2 * k + 1;
      b.x[k] = std::min(current.width - 1, i * blockWidth + (m * blockWidth) / 8);
      b.y[k] = std::min(current.height - 1, j * blockHeight + (m * blockHeight) / 8);
    }
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        b.luma[r][c] = zarvik::luma(current.at(b.x[c], b.y[r]));
    return b;
  }

  // The matching cost of one candidate. Every term of the sum is at least 0,
  // so the partial cost after each sample row never exceeds the final one:
  // once it reaches bound the candidate cannot win, and that partial cost is
  // returned instead.
  double cost(const BlockSamples &b, std::int32_t dx, std::int32_t dy, double bound) const {
    const std::int32_t w = current.width;
    const double penalty = 0.00005 * double(dx * dx + dy * dy);
    std::int32_t columns[4];
    for (int c = 0; c < 4; ++c)
      columns[c] = std::clamp(b.x[c] + dx, 0, w - 1);
    double sum = 0;
    for (int r = 0; r < 4; ++r) {
      const std::int32_t y = std::clamp(b.y[r] + dy, 0, current.height - 1);
      const float *row = reference.data() + std::size_t(y) * std::size_t(w);
      for (int c = 0; c < 4; ++c)
        sum += std::fabs(b.luma[r][c] - row[columns[c]]);
      const double partial = sum * 0.0625 + penalty;
      if (partial >= bound) return partial;
    }
    return sum * 0.0625 + penalty;
  }

  // Coarse grid over the whole window, then a unit-step window of one coarse
  // step around the coarse best; a candidate wins only on a strictly lower cost.
  Vector match(std::int32_t i, std::int32_t j) const {
    const BlockSamples b = samples(i, j);
    std::int32_t bx = 0, by = 0;
    double best = cost(b, 0, 0, std::numeric_limits<double>::infinity());
    const auto consider = [&](std::int32_t dx, std::int32_t dy) {
      const double c = cost(b, dx, dy, best);
      if (c < best) {
        best = c;
        bx = dx;
        by = dy;
      }
    };
    for (std::int32_t dy = -ry.reach; dy <= ry.reach; dy += ry.step)
      for (std::int32_t dx = -rx.reach; dx <= rx.reach; dx += rx.step)
        consider(dx, dy);
    const std::int32_t cx = bx, cy = by;
    for (std::int32_t dy = std::max(-ry.reach, cy - ry.step);
         dy <= std::min(ry.reach, cy + ry.step); ++dy)
      for (std::int32_t dx = std::max(-rx.reach, cx - rx.step);
           dx <= std::min(rx.reach, cx + rx.step); ++dx)
        consider(dx, dy);
    return {float(bx), float(by), float(std::clamp(1.0 - 4.0 * best, 0.0, 1.0))};
  }
};

} // namespace

MotionField estimateMotion(const Frame &current, const FrameView &reference, std::int32_t block,
                           std::int32_t search, double scaleX, double scaleY, const Abort &abort) {
  MotionField field;
  const std::int32_t w = current.width;
  const std::int32_t h = current.height;
  if (w <= 0 || h <= 0 || !fits(reference, w, h)) return field;

  const std::int32_t b = std::max(block, 8);
  field.blockWidth = scaledLength(b, scaleX, w);
  field.blockHeight = scaledLength(b, scaleY, h);
  field.columns = (w + field.blockWidth - 1) / field.blockWidth;
  field.rows = (h + field.blockHeight - 1) / field.blockHeight;
  field.vectors.assign(std::size_t(field.columns) * std::size_t(field.rows), Vector{});

  const LumaBuffer luma = referenceLuma(reference, abort);
  const Matcher matcher{current,
                        luma,
                        field.blockWidth,
                        field.blockHeight,
                        searchRadius(search, scaleX),
                        searchRadius(search, scaleY)};
  parallelRows(field.rows, std::int64_t(w) * h, abort, [&](std::int32_t j0, std::int32_t j1) {
    for (std::int32_t j = j0; j < j1; ++j)
      for (std::int32_t i = 0; i < field.columns; ++i)
        field.vectors[std::size_t(j) * std::size_t(field.columns) + std::size_t(i)] =
            matcher.match(i, j);
  });
  return field;
}

} // namespace zarvik
