// Channel failures and the screen vignette, in place on the working frame.
#include "stages/Signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/FrameSeed.h"
#include "engine/Numeric.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

// What one call derives from the settings and the frame size.
struct SignalPlan {
  std::int32_t width, height;
  std::int32_t band;
  double channelDrop;
  std::uint32_t seed;
  bool vignette;
  float strength; // vignette strength, crtVignette at most 1
  float centreX, centreY;
  float halfX, halfY; // half the frame size, at least half a pixel
};

// Everything that depends on the settings, time and frame size is worked out here once, so
// signalRow needs only the plan and its row number.
SignalPlan makePlan(const Frame &work, const Settings &s, double time, double scaleY) {
  SignalPlan p{};
  p.width = work.width;
  p.height = work.height;
  p.band = bandLength(s.block, scaleY, work.height);
  p.channelDrop = s.channelDrop;
  p.seed = frameSeed(s, time);
  p.vignette = s.crtVignette > 0;
  // With the cap at 1, the factor in signalRow cannot drop below 0 and flip the sign of a colour.
  p.strength = float(std::min(s.crtVignette, 1.0));
  p.centreX = float(work.width - 1) / 2;
  p.centreY = float(work.height - 1) / 2;
  // A frame one pixel wide has centreX 0; the floor of 0.5 avoids 0 / 0 in signalRow.
  p.halfX = std::max(p.centreX, 0.5f);
  p.halfY = std::max(p.centreY, 0.5f);
  return p;
}

// The channel (0 red, 1 green, 2 blue) that row y loses, or -1.
int failedChannel(const SignalPlan &p, std::int32_t y) {
  // Rows of one band share this key and so lose the same channel: with band 8, rows 0 to 7 all
  // hash 0. The band must not be 0.
  const std::uint32_t key = p.seed ^ hash32(std::uint32_t(y / p.band));
  const float f = toUnit(hash32(key ^ 0x1234u));
  // Negated so that a NaN channelDrop loses no channel.
  if (!(p.channelDrop > f)) return -1;
  const float c = toUnit(hash32(key ^ 0xacedu));
  // A c of 0.5 gives int(1.5), so green; the min keeps a c of 1 from giving 3.
  return std::min(int(3 * c), 2);
}

void signalRow(Pixel *row, const SignalPlan &p, std::int32_t y) {
  const int lost = failedChannel(p, y);
  if (lost >= 0) {
    float Pixel::*channel = lost == 0 ? &Pixel::r : lost == 1 ? &Pixel::g : &Pixel::b;
    for (std::int32_t x = 0; x < p.width; ++x)
      row[x].*channel = 0;
  }
  if (!p.vignette) return;
  const float ny = (float(y) - p.centreY) / p.halfY;
  for (std::int32_t x = 0; x < p.width; ++x) {
    const float nx = (float(x) - p.centreX) / p.halfX;
    // The centre gives 0, the middle of an edge about 0.5 and a corner 1, so strength 0.4 scales a
    // corner by 0.6.
    const float e = std::clamp((nx * nx + ny * ny) / 2, 0.0f, 1.0f);
    const float f = 1 - p.strength * e;
    row[x].r *= f;
    row[x].g *= f;
    row[x].b *= f;
  }
}

} // namespace

RowPass signalRows(const Frame &work, const Settings &s, double time, double scaleY) {
  // The plan is held by value, so the pass does not refer back to s or work. The source frame is
  // ignored, as rows change in place.
  return {[plan = makePlan(work, s, time, scaleY)](const Frame &, Frame &frame, std::int32_t y0,
                                                   std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y)
      signalRow(frame.row(y), plan, y);
  }};
}

void signalEnhancements(Frame &work, const Settings &s, double time, double, double scaleY,
                        const Abort &abort) {
  const RowPass rows = signalRows(work, s, time, scaleY);
  // Each row reads and writes only itself, so ranges can run in parallel with work as both source
  // and target.
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) { rows.run(work, work, y0, y1); });
}

} // namespace zarvik
