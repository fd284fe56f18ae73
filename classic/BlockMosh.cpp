// Effect 1 of the classic pass: blocks of an earlier frame pasted, displaced,
// over the current one.
#include <algorithm>

#include "classic/Effects.h"
#include "engine/Numeric.h"
#include "parallel/Parallel.h"

namespace zarvik::classic {
namespace {

// Where one displaced block reads from, the same for all its rows.
struct Displacement {
  bool moved;
  std::int32_t dx, dy;
};

Displacement displacement(std::uint32_t key, std::uint32_t bx, std::uint32_t by, float m,
                          std::int32_t bw, std::int32_t bh) {
  // A NaN amount fails the comparison, so the negated test leaves the block in place.
  if (!(toUnit(cellHash(key, bx, by, 0x0b)) <= m)) return {false, 0, 0};
  const float ux = 2.0f * toUnit(cellHash(key, bx, by, 0x0c)) - 1.0f;
  const float uy = 2.0f * toUnit(cellHash(key, bx, by, 0x0d)) - 1.0f;
  // The casts drop the fraction towards zero. With 16-pixel blocks, ux = 0.5 reads 24 pixels to
  // the right and uy = -0.5 reads 8 rows up.
  return {true, std::int32_t(float(bw) * ux * 3.0f), std::int32_t(float(bh) * uy)};
}

} // namespace

void blockMosh(Frame &frame, const FrameView &history, const Settings &s, const Pass &pass) {
  const std::int32_t w = pass.width, h = pass.height;
  const std::int32_t bw = scaledLength(s.block, pass.scaleX, w);
  const std::int32_t bh = scaledLength(s.block, pass.scaleY, h);
  const float m = float(std::clamp(s.mosh, 0.0, 1.0));
  // The amount sets the opacity as well as the chance of a move: 0.5 gives 0.825, and an amount
  // near 0 still pastes at about 0.65.
  const float t = 0.65f + 0.35f * m;
  parallelRows(h, pass.cost(), pass.abort, [&](std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) {
      Pixel *row = frame.row(y);
      const auto by = std::uint32_t(y / bh);
      for (std::int32_t x0 = 0; x0 < w; x0 += bw) {
        // Recomputed on each row from the key and the block indices alone, so the rows of one
        // block agree even when different jobs handle them.
        const Displacement d = displacement(pass.frameKey, std::uint32_t(x0 / bw), by, m, bw, bh);
        if (!d.moved) continue;
        const Pixel *source = history.row(std::clamp(y + d.dy, 0, history.height - 1));
        for (std::int32_t x = x0; x < std::min(x0 + bw, w); ++x)
          row[x] = lerp(row[x], source[std::clamp(x + d.dx, 0, history.width - 1)], t);
      }
    }
  });
}

} // namespace zarvik::classic
