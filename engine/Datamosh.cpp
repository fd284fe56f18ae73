/*
 * Blends earlier frames into the working frame in place, in two independent passes that
 * parallelRows splits into ranges of rows. motionDatamosh finds the row of motion vectors that
 * covers a pixel row and mixes in samples of the delay frame shifted along them. freezePass hashes
 * each block into one of three buckets and mixes in that bucket's frame by a weight worked out
 * once per call. Both check their inputs before the row loop, and a row reads no other row of the
 * working frame.
 */
#include "engine/Datamosh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/Bilinear.h"
#include "engine/Choices.h"
#include "engine/Numeric.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

// motionDatamosh indexes the vectors and divides by the block height without further checks, so it
// relies on the exact size and positive dimensions tested here.
bool wellFormed(const MotionField &field) {
  return !field.empty() && field.columns > 0 && field.rows > 0 && field.blockWidth > 0 &&
         field.blockHeight > 0 &&
         field.vectors.size() == std::size_t(field.columns) * std::size_t(field.rows);
}

// Drags one row of the delay frame along the vectors of its block row.
void moshRow(Pixel *out, std::int32_t y, std::int32_t width, const Vector *vectors,
             const MotionField &field, const FrameView &delay, double trail, float amount) {
  for (std::int32_t bx = 0; bx < field.columns; ++bx) {
    // Formed in 64 bits so that a wide grid cannot overflow; past the break it is below width and
    // fits 32 bits.
    const std::int64_t start = std::int64_t(bx) * field.blockWidth;
    if (start >= width) break;
    const std::int32_t x0 = std::int32_t(start);
    // The last block column also covers any pixels beyond the grid.
    const std::int32_t x1 =
        bx + 1 == field.columns
            ? width
            : std::int32_t(std::min<std::int64_t>(width, start + field.blockWidth));
    const Vector v = vectors[bx];
    if (std::fabs(v.x) + std::fabs(v.y) <= 0.01f) continue;
    const double dx = trail * double(v.x);
    const double dy = trail * double(v.y);
    for (std::int32_t x = x0; x < x1; ++x)
      out[x] = lerp(out[x], bilinear(delay, double(x) + dx, double(y) + dy), amount);
  }
}

// The freeze weight of each bucket at this time.
std::array<float, 3> bucketWeights(const Settings &s, double time) {
  std::array<float, 3> w{1.0f, 1.0f, 1.0f};
  const double rho = s.freezeRecovery;
  if (FreezeMode(s.freezeMode) == FreezeMode::DelayedPatches || rho <= 0) return w;
  const std::int32_t period = std::clamp(s.freezePeriod, 2, 120);
  for (std::int32_t b = 0; b < 3; ++b) {
    // Integer division staggers the buckets: a period of 10 gives offsets 0, 3 and 6.
    const double offset = double(b * period / 3);
    // floor also handles times before the offset: time 2, offset 3 and period 10 give anchor -7
    // and phase 0.9.
    const double anchor = std::floor((time - offset) / period) * period + offset;
    const double phase = (time - anchor) / period;
    // The weight stays 1 until the last rho of the period, then falls in a straight line: rho 0.25
    // at phase 0.9 gives r 0.6 and weight 0.4.
    const double r = std::clamp((phase - (1 - rho)) / rho, 0.0, 1.0);
    w[b] = float(1 - r);
  }
  return w;
}

// What the freeze pass derives once per call.
struct FreezeGrid {
  std::array<const FrameView *, 3> sources{};
  std::array<float, 3> weights{};
  std::int32_t blockWidth = 1, blockHeight = 1;
  std::uint32_t seed = 0;
  double share = 0;
};

// Holds the selected blocks of one row on their bucket's frame. The bucket and
// the selection depend on the seed and the block position only.
void freezeRow(Pixel *out, std::int32_t y, std::int32_t width, const FreezeGrid &grid) {
  const std::uint32_t by = std::uint32_t(y / grid.blockHeight);
  for (std::int32_t x0 = 0; x0 < width; x0 += grid.blockWidth) {
    const std::uint32_t bx = std::uint32_t(x0 / grid.blockWidth);
    const float u = toUnit(cellHash(grid.seed, bx, by, 0x3d)) * 3.0f;
    const std::size_t b = std::min(std::size_t(u), std::size_t(2));
    // The hash constant differs from the bucket's, and the negated comparison makes a NaN share
    // select no block.
    if (!(toUnit(cellHash(grid.seed, bx, by, 0x3e)) < grid.share)) continue;
    const float w = grid.weights[b];
    if (!grid.sources[b] || w <= 0.0f) continue;
    const Pixel *in = grid.sources[b]->row(y);
    const std::int32_t x1 = std::min(x0 + grid.blockWidth, width);
    if (w >= 1.0f)
      std::copy(in + x0, in + x1, out + x0);
    else
      for (std::int32_t x = x0; x < x1; ++x)
        out[x] = lerp(out[x], in[x], w);
  }
}

} // namespace

void motionDatamosh(Frame &work, const Settings &s, const MotionField &field,
                    const FrameView &delay, const Abort &abort) {
  if (!wellFormed(field) || !fits(&delay, work)) return;
  const float amount = float(std::clamp(s.motionMosh, 0.0, 1.0));
  const double trail = s.motionTrail;
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y) {
                   // Pixel rows below the grid reuse the last block row: with 6 rows of height 16,
                   // y 98 gives 6 and is cut to 5.
                   const std::int32_t by = std::min(y / field.blockHeight, field.rows - 1);
                   const Vector *vectors = field.vectors.data() + std::size_t(by) * field.columns;
                   moshRow(work.row(y), y, work.width, vectors, field, delay, trail, amount);
                 }
               });
}

void freezePass(Frame &work, const Settings &s, const std::array<const FrameView *, 3> &views,
                double time, double scaleX, double scaleY, const Abort &abort) {
  FreezeGrid grid;
  bool any = false;
  for (std::size_t b = 0; b < 3; ++b) {
    // A view that does not fit the working frame becomes null, which freezeRow skips.
    grid.sources[b] = fits(views[b], work) ? views[b] : nullptr;
    any = any || grid.sources[b];
  }
  if (!any) return;
  grid.blockWidth = scaledLength(s.block, scaleX, work.width);
  grid.blockHeight = scaledLength(s.block, scaleY, work.height);
  grid.weights = bucketWeights(s, time);
  grid.seed = std::uint32_t(s.seed);
  grid.share = s.freeze;
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y)
                   freezeRow(work.row(y), y, work.width, grid);
               });
}

} // namespace zarvik
