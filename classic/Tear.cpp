// Effect 3 of the classic pass: torn bands and tracking wobble, each row
// rotated sideways in place.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "classic/Effects.h"
#include "engine/Numeric.h"
#include "engine/Rounding.h"
#include "engine/Trigonometry.h"
#include "parallel/Parallel.h"

namespace zarvik::classic {
namespace {

// Sideways offset of row y in pixels before rounding.
double rowOffset(std::int32_t y, std::int32_t bh, float tear, float wobble, const Pass &pass) {
  const auto band = std::uint32_t(y / bh);
  double g = 0;
  if (tear > toUnit(cellHash(pass.frameKey, 0, band, 0x14))) {
    // The width times the signed unit is formed in single precision.
    const float across =
        float(pass.width) * (2.0f * toUnit(cellHash(pass.frameKey, 0, band, 0x15)) - 1.0f);
    g = tear * (double(across) * 0.3);
  }
  const double phase = maths::sin(pass.time * 0.17 + y / std::max(pass.scaleY * 18, 1.0));
  return wobble * phase * 30 * pass.scaleX + g;
}

// Afterwards pixel x holds what pixel (x + shift) mod width held. In place:
// a row buffer taken per job from a worker's heap would be given back to the
// system between renders and fault its pages in again on the next. The
// shorter part of a small rotation (as every wobble's) waits on the stack
// while the longer one moves with one memmove.
void rotateLeft(Pixel *row, std::int32_t width, std::int32_t shift) {
  if (shift == 0) return;
  constexpr std::int32_t held = 256;
  Pixel part[held];
  const std::int32_t rest = width - shift;
  if (shift <= held) {
    std::memcpy(part, row, sizeof(Pixel) * std::size_t(shift));
    std::memmove(row, row + shift, sizeof(Pixel) * std::size_t(rest));
    std::memcpy(row + rest, part, sizeof(Pixel) * std::size_t(shift));
  } else if (rest <= held) {
    std::memcpy(part, row + shift, sizeof(Pixel) * std::size_t(rest));
    std::memmove(row + rest, row, sizeof(Pixel) * std::size_t(shift));
    std::memcpy(row, part, sizeof(Pixel) * std::size_t(rest));
  } else {
    std::rotate(row, row + shift, row + width);
  }
}

} // namespace

RowPass tearAndWobbleRows(const Settings &s, const Pass &pass) {
  const std::int32_t bh = scaledLength(s.block, pass.scaleY, pass.height);
  const float tear = float(std::clamp(s.tear, 0.0, 1.0));
  const float wobble = float(std::clamp(s.wobble, 0.0, 1.0));
  return {[=](const Frame &, Frame &frame, std::int32_t y0, std::int32_t y1) {
    const std::int32_t w = pass.width;
    for (std::int32_t y = y0; y < y1; ++y) {
      // The offset is bounded by the validated scale and the width, so the
      // rounded value fits an integer; a NaN amount moves nothing.
      const double offset = rowOffset(y, bh, tear, wobble, pass);
      const auto rounded = std::isfinite(offset) ? std::int64_t(roundHalfAway(offset)) : 0;
      const auto shift = std::int32_t((rounded % w + w) % w);
      rotateLeft(frame.row(y), w, shift);
    }
  }};
}

void tearAndWobble(Frame &frame, const Settings &s, const Pass &pass) {
  const RowPass rows = tearAndWobbleRows(s, pass);
  parallelRows(pass.height, pass.cost(), pass.abort,
               [&](std::int32_t y0, std::int32_t y1) { rows.run(frame, frame, y0, y1); });
}

} // namespace zarvik::classic
