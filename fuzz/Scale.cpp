#include "fuzz/Scale.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace fuzz {

// Each row: how the pass reads the scale. Only the facility is on; every
// other setting keeps its default. Columns: name, amount, axes, length,
// vertical length, whole, low, high, choice, its values, their count, the
// second length and its low and high.
// clang-format off
const ScaledFacility scaledFacilities[] = {
    // The split distance is round(rgb × sx); nothing else reads a scale.
    {"RGB split", nullptr, Axes::Horizontal, "rgb", nullptr, false, -100, 100,
     nullptr, {}, 0, nullptr, 0, 0},
    // The bleed distance is made from the amount, which also sets the
    // strength: no setting stands in for sx, so only sy is checked.
    {"chroma bleed", "bleed", Axes::Horizontal, nullptr, nullptr, false, 0, 0,
     nullptr, {}, 0, nullptr, 0, 0},
    // Rows and both diagonals limit their runs by span × sx. (The curves
    // also scale their fixed period by sx and their height by sy, for which
    // no setting stands in; motion needs history and its own scaling.)
    {"pixel sort, rows and diagonals", "sort", Axes::Horizontal, "span", nullptr, true, 2, 4096,
     "direction", {0, 1, 4, 7}, 4, nullptr, 0, 0},
    {"pixel sort, columns", "sort", Axes::Vertical, "span", nullptr, true, 2, 4096,
     "direction", {2, 3}, 2, nullptr, 0, 0},
    // The scanline period is a fixed length scaled by sy: only sx is checked.
    {"scanlines", "scanlines", Axes::Vertical, nullptr, nullptr, false, 0, 0,
     nullptr, {}, 0, nullptr, 0, 0},
    {"channel failures", "channelDrop", Axes::Vertical, "block", nullptr, true, 2, 512,
     nullptr, {}, 0, nullptr, 0, 0},
    // Without loss or roll the roll offset is 0 at any scale; the band is
    // block × sy.
    {"repeated lines", "lineRepeat", Axes::Vertical, "block", nullptr, true, 2, 512,
     nullptr, {}, 0, nullptr, 0, 0},
    // Without wobble only the band (block × sy) reads a scale; the tear
    // offset is a share of the width.
    {"tearing", "tear", Axes::Vertical, "block", nullptr, true, 2, 512,
     nullptr, {}, 0, nullptr, 0, 0},
    {"block damage", "compression", Axes::Both, "codecBlock", nullptr, true, 2, 128,
     nullptr, {}, 0, nullptr, 0, 0},
    {"chroma blocks and ringing", "chromaBlocks", Axes::Both, "codecBlock", nullptr, true, 2, 128,
     nullptr, {}, 0, nullptr, 0, 0},
    {"stale patches", "stale", Axes::Both, "codecBlock", nullptr, true, 2, 128,
     nullptr, {}, 0, nullptr, 0, 0},
    {"pixelation", nullptr, Axes::Both, "pixelSize", nullptr, true, 2, 512,
     nullptr, {}, 0, nullptr, 0, 0},
    {"block freeze", "freeze", Axes::Both, "block", nullptr, true, 2, 512,
     "freezeMode", {0, 1}, 2, nullptr, 0, 0},
    {"simulated datamosh", "mosh", Axes::Both, "block", nullptr, true, 2, 512,
     nullptr, {}, 0, nullptr, 0, 0},
    // Patterns of whole pixels and of the frame's size, which no scale
    // changes: the same at every scale.
    {"signal noise", "noise", Axes::Neither, nullptr, nullptr, false, 0, 0,
     nullptr, {}, 0, nullptr, 0, 0},
    {"tape dropouts", "dropout", Axes::Neither, nullptr, nullptr, false, 0, 0,
     nullptr, {}, 0, nullptr, 0, 0},
    {"screen vignette", "crtVignette", Axes::Neither, nullptr, nullptr, false, 0, 0,
     nullptr, {}, 0, nullptr, 0, 0},
    {"colour levels and ordered dither", "levels", Axes::Neither, nullptr, nullptr, false, 0, 0,
     "dither", {0, 1}, 2, nullptr, 0, 0},
    // The drift of each tap is (feedbackX × sx, feedbackY × sy).
    {"feedback echoes", "feedback", Axes::PerAxis, "feedbackX", "feedbackY", false, -200, 200,
     nullptr, {}, 0, nullptr, 0, 0},
    // Without signal loss the roll offset is time × roll × 4 × sy rows.
    {"vertical roll", nullptr, Axes::Vertical, "roll", nullptr, false, 0, 1,
     nullptr, {}, 0, nullptr, 0, 0},
    // Block matching at scale: blocks of max(block, 8) × s, a search radius
    // of motionSearch × s (a radius below 2 is 1, which the counterpart's
    // radius follows), and vectors in pixels, which the pass follows pixel
    // for pixel. Exact while the counterpart's block is at least 8.
    {"motion datamosh", "motionMosh", Axes::Both, "block", nullptr, true, 8, 512, nullptr, {}, 0,
     "motionSearch", 1, 32},
};
// clang-format on
const std::size_t scaledFacilityCount = std::size(scaledFacilities);

namespace {

bool takes(const ScaledFacility &f, double v) {
  return v >= f.low && v <= f.high && (!f.whole || v == std::floor(v)) && (f.amount || v != 0);
}

} // namespace

std::optional<Reference> reference(const ScaledFacility &f, OfxPointD scale, double n, double ny,
                                   double also, int width, int height) {
  const double sx = scale.x, sy = scale.y;
  Reference r{{1, 1}, n, ny, also};
  switch (f.axes) {
  case Axes::Neither:
    break;
  case Axes::Horizontal:
    if (!f.length) r.scale = {sx, 1};
    r.length = n * sx;
    break;
  case Axes::Vertical:
    if (!f.length) r.scale = {1, sy};
    r.length = n * sy;
    break;
  case Axes::PerAxis:
    r.length = n * sx;
    r.lengthY = ny * sy;
    break;
  case Axes::Both: {
    // The block is min(n × sx, W) by min(n × sy, H). At scale (s, s) that
    // is the block of n × s at scale 1. With sx ≠ sy one length serves
    // both axes only where one axis is cut to the frame in both renders:
    // both n × sx and n × sy at least W, so that every block is W wide and
    // n × sy high (or the same with H).
    const double a = n * sx, b = n * sy;
    if (f.also) {
      // The second length has no frame to be cut to: one factor for both.
      r.scale = {1, sy / sx};
      r.length = a;
      r.also = also * sx;
    } else if (sx == sy || std::min(a, b) >= width) {
      r.length = b;
    } else if (std::min(a, b) >= height) {
      r.length = a;
    } else {
      // Otherwise only the weaker relation holds: (sx, sy) with n is
      // (1, sy / sx) with n × sx. It cannot tell the axes apart; the rows
      // read per axis and the cut blocks above do.
      r.scale = {1, sy / sx};
      r.length = a;
    }
    break;
  }
  }
  if (f.length && !takes(f, r.length)) return std::nullopt;
  if (f.lengthY && !(r.lengthY >= f.low && r.lengthY <= f.high)) return std::nullopt;
  if (f.also && !(r.also >= f.alsoLow && r.also <= f.alsoHigh && r.also == std::floor(r.also)))
    return std::nullopt;
  if (r.scale.x == sx && r.scale.y == sy && r.length == n && r.lengthY == ny && r.also == also)
    return std::nullopt;
  return r;
}

} // namespace fuzz
