#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/FrameSeed.h"
#include "engine/Numeric.h"
#include "parallel/Parallel.h"
#include "stages/Warp.h"
#include "tests/engine/Support.h"

using namespace zarvik;
using zarvik::test::makeFrame;
using zarvik::test::sameBits;
using zarvik::test::texturedFrame;

namespace {

Frame warped(Frame work, const Settings &s, double time = 0, double sx = 1, double sy = 1) {
  Frame scratch;
  warpEnhancements(work, scratch, s, time, sx, sy, {});
  return work;
}

// Sets melt to full strength, so that the distance alone fixes how far pixels move. Axis 1 is
// horizontal and 0 vertical.
Settings melt(int axis, double distance) {
  Settings s;
  s.melt = 1;
  s.meltDistance = distance;
  s.meltAxis = axis;
  return s;
}

// Opaque frame whose red channel is the coordinate along the melt axis / 64,
// so a sample position can be read back from the output. Green pushes the
// luminance far outside [0, 1], where it clamps to exactly 0 or 1.
Frame coordinateFrame(std::int32_t w, std::int32_t h, bool horizontal, bool bright) {
  // Coordinates divided by 64 are exact in a float, and interpolating along a linear ramp gives
  // the sample position itself, even between pixels.
  return makeFrame(w, h, [=](std::int32_t x, std::int32_t y) {
    return Pixel{float(horizontal ? x : y) / 64, bright ? 5.0f : -5.0f, 0, 1};
  });
}

} // namespace

// The shift is -(0.4 * r + 0.6 * luminance) * distance * scale, with r random per band. Distance
// scales along the melt axis and band width across it: the vertical proxy case moves at most 20 *
// 0.25 = 5 rows, in bands of 32 * 0.5 = 16 columns.
TEST(Warp, MeltDisplacementFollowsLuminanceAndBand) {
  struct Case {
    const char *name;
    int axis;
    double scaleX, scaleY;
    std::int32_t bandPixels; // block 32 at this render scale
  } cases[] = {
      {"vertical, full resolution", 0, 1, 1, 32},
      {"horizontal, full resolution", 1, 1, 1, 32},
      {"vertical, proxy", 0, 0.5, 0.25, 16},
      {"horizontal, proxy", 1, 0.25, 0.5, 16},
  };
  const double distance = 20;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool horizontal = c.axis == 1;
    const Settings s = melt(c.axis, distance);
    const std::uint32_t seed = frameSeed(s, 0);
    const double scale = horizontal ? c.scaleX : c.scaleY;
    const std::int32_t n = 64; // frame is n x n; bands run across the other axis
    const Frame dark = warped(coordinateFrame(n, n, horizontal, false), s, 0, c.scaleX, c.scaleY);
    const Frame bright = warped(coordinateFrame(n, n, horizontal, true), s, 0, c.scaleX, c.scaleY);
    // The largest shift is 20 pixels, so a sample taken from position 63 reaches 43 at the lowest
    // and stays inside the frame.
    for (std::int32_t i = 0; i < n; ++i) { // i: position across the bands
      // Sample at the far end of the melt axis, where no sample is clamped.
      const Pixel &d0 = horizontal ? dark.at(n - 1, i) : dark.at(i, n - 1);
      const Pixel &d1 = horizontal ? bright.at(n - 1, i) : bright.at(i, n - 1);
      const float r = toUnit(hash32(seed ^ hash32(std::uint32_t(i / c.bandPixels))));
      const double shiftDark = d0.r * 64.0 - (n - 1);
      const double shiftBright = d1.r * 64.0 - (n - 1);
      EXPECT_NEAR(shiftDark, -0.4 * r * distance * scale, 1e-3) << "band position " << i;
      // Both frames share the seed and so the same r, which cancels in the difference and leaves
      // the luminance part: -0.6 * 20 * 1 = -12 at full resolution.
      EXPECT_NEAR(shiftBright - shiftDark, -0.6 * distance * scale, 1e-3) << "position " << i;
    }
  }
}

TEST(Warp, BandsShareOneRandomValue) {
  // Block 32, vertical axis: columns 0-31 move alike, columns 32-63 alike.
  const Settings s = melt(0, 40);
  const Frame out = warped(coordinateFrame(64, 64, false, false), s);
  for (std::int32_t x = 0; x < 64; ++x)
    EXPECT_EQ(out.at(x, 63).r, out.at(x < 32 ? 0 : 32, 63).r) << "column " << x;
  EXPECT_NE(out.at(0, 63).r, out.at(32, 63).r);
}

TEST(Warp, MeltPatternHoldsForHoldFrames) {
  Settings s = melt(0, 60);
  s.block = 4;
  s.hold = 3;
  const Frame in = texturedFrame(32, 32);
  EXPECT_TRUE(sameBits(warped(in, s, 3), warped(in, s, 5)));
  EXPECT_FALSE(sameBits(warped(in, s, 5), warped(in, s, 6)));
  // Times -3 to -1 form one hold group, since floor(-1 / 3.0) and floor(-3 / 3.0) are both -1.
  // Truncation would put -1 into group 0 and split them.
  EXPECT_TRUE(sameBits(warped(in, s, -3), warped(in, s, -1))); // floor, not truncation
}

TEST(Warp, WholeNumberSamplesReproducePixels) {
  // A melt distance of 0 samples every pixel at its own position.
  Frame in = texturedFrame(17, 9);
  // Values outside [0, 1] must come through unclamped, and a neighbour that took even a tiny share
  // of the 1e30 would show it.
  in.at(3, 4) = {40.0f, -2.0f, 1e30f, 0.25f};
  for (int axis : {0, 1}) {
    SCOPED_TRACE(axis);
    EXPECT_TRUE(sameBits(warped(in, melt(axis, 0)), in));
  }
}

// Shifts are zero or negative, so row 0 samples at or before itself and must clamp to row 0. Only
// that row is checked, because a dark pixel with a small r may stay inside the frame further down.
TEST(Warp, MeltPastTheEdgeSamplesTheEdge) {
  const Frame in = texturedFrame(16, 16);
  const Frame out = warped(in, melt(0, 500));
  for (std::int32_t x = 0; x < 16; ++x)
    EXPECT_TRUE(std::memcmp(&out.at(x, 0), &in.at(x, 0), sizeof(Pixel)) == 0) << "column " << x;
}

// Corners curve to positions outside the picture and turn black but keep their alpha. In a 1x1
// frame the only pixel is both corner and centre, and the centre rule wins.
TEST(Warp, CurvatureBlackensCornersAndKeepsCentreLines) {
  struct Case {
    std::int32_t w, h;
  } cases[] = {{1, 1}, {2, 2}, {5, 5}, {6, 4}, {7, 3}};
  Settings s;
  s.crtCurvature = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Frame in = makeFrame(c.w, c.h, [](std::int32_t x, std::int32_t y) {
      return Pixel{0.5f + 0.1f * x, 0.25f, 0.125f * y, 0.2f + 0.05f * (x + y)};
    });
    const Frame out = warped(in, s);
    const bool single = c.w == 1 && c.h == 1;
    for (std::int32_t y : {0, c.h - 1})
      for (std::int32_t x : {0, c.w - 1}) {
        const Pixel &p = out.at(x, y);
        if (single) continue;
        EXPECT_EQ(p.r, 0.0f);
        EXPECT_EQ(p.g, 0.0f);
        EXPECT_EQ(p.b, 0.0f);
        EXPECT_EQ(p.a, in.at(x, y).a) << "corner " << x << "," << y;
      }
    // The middle column and row of an odd dimension map onto themselves.
    for (std::int32_t y = 0; y < c.h; ++y)
      for (std::int32_t x = 0; x < c.w; ++x) {
        // An odd size has a whole-number centre, so nothing is interpolated there: width 5 gives
        // column 2. The 6x4 and 2x2 frames have no such line, and only their corners are checked.
        const bool onColumn = c.w % 2 == 1 && 2 * x == c.w - 1;
        const bool onRow = c.h % 2 == 1 && 2 * y == c.h - 1;
        const bool corner = (x == 0 || x == c.w - 1) && (y == 0 || y == c.h - 1);
        if ((onColumn || onRow) && !(corner && !single)) {
          EXPECT_TRUE(std::memcmp(&out.at(x, y), &in.at(x, y), sizeof(Pixel)) == 0)
              << "pixel " << x << "," << y;
        }
      }
  }
}

TEST(Warp, CurvedPositionIsTheOneMelted) {
  // With both effects, a black corner stays black and is not melted; the
  // centre pixel is melted from its own position.
  Settings s = melt(0, 2);
  s.crtCurvature = 1;
  const Frame in = coordinateFrame(9, 9, false, false);
  const Frame out = warped(in, s);
  EXPECT_EQ(out.at(0, 0).r, 0.0f);
  // The input has red 8 / 64 = 0.125 here, so a zero shows that black was written.
  EXPECT_EQ(out.at(8, 8).r, 0.0f);
  const float r = toUnit(hash32(frameSeed(s, 0) ^ hash32(0)));
  // Luminance is 0, so only the random part moves the pixel: 0.4 * r * 2 = 0.8 * r. Column 4 lies
  // in band 0, hence hash32(0).
  EXPECT_NEAR(out.at(4, 4).r * 64.0, 4 - 0.8 * r, 1e-3);
}

TEST(Warp, OddInputsStayInsideTheFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // An infinite melt times a distance of 0 is NaN, as is an infinite curvature times the zero
  // offset at the centre of a 9x9 frame. Neither may turn into a pixel index.
  struct Case {
    const char *name;
    std::int32_t w, h;
    double time, scaleX, scaleY;
    double melt, distance, curvature;
    std::int32_t block;
  } cases[] = {
      {"1x1", 1, 1, 0, 1, 1, 1, 120, 1, 32},
      {"1xN", 1, 9, 5, 1, 1, 1, 120, 1, 32},
      {"Nx1", 9, 1, 5, 1, 1, 1, 120, 1, 1},
      {"tiny scale", 8, 8, 3, 1e-9, 1e-9, 1, 500, 1, 32},
      {"scale 16", 8, 8, 3, 16, 16, 1, 500, 1, 2147483647},
      {"negative time", 8, 8, -1e15, 1, 1, 1, 120, 0.5, -5},
      {"huge time", 8, 8, 1e300, 1, 1, 1, 120, 0.5, 32},
      {"infinite distance", 8, 8, 0, 1, 1, 1, inf, 0, 32},
      {"infinite melt, no distance", 8, 8, 0, 1, 1, inf, 0, 0, 32},
      {"infinite curvature", 9, 9, 0, 1, 1, 0, 0, inf, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int axis : {0, 1}) {
      Settings s = melt(axis, c.distance);
      s.melt = c.melt;
      s.crtCurvature = c.curvature;
      s.block = c.block;
      Frame in = texturedFrame(c.w, c.h);
      in.at(0, 0) = {nan, nan, nan, nan};
      in.at(c.w - 1, c.h - 1) = {1e38f, -1e38f, 0, 1};
      Frame work = in;
      // The wrong size is deliberate: the stage must fit the scratch frame to the input itself.
      Frame scratch(3, 2);
      warpEnhancements(work, scratch, s, c.time, c.scaleX, c.scaleY, {});
      EXPECT_EQ(work.width, c.w);
      EXPECT_EQ(work.height, c.h);
      EXPECT_EQ(work.pixels.size(), in.pixels.size());
      EXPECT_TRUE(sameBits(scratch, in)) << "scratch holds the previous working frame";
    }
  }
}

// Both effects are on, and a cancelled run must still leave the frame as it was, so results may
// replace it only once complete.
TEST(Warp, AbortLeavesTheWorkingFrameUnchanged) {
  Settings s = melt(0, 120);
  s.crtCurvature = 1;
  const Frame in = texturedFrame(64, 64);
  Frame work = in;
  Frame scratch;
  EXPECT_THROW(warpEnhancements(work, scratch, s, 0, 1, 1, [] { return true; }), Cancelled);
  EXPECT_TRUE(sameBits(work, in));
}

TEST(WarpThreads, SameResultOnAnyThreadCount) {
  for (int axis : {0, 1}) {
    Settings s = melt(axis, 120);
    s.melt = 0.7;
    s.crtCurvature = 0.6;
    s.block = 8;
    const Frame in = texturedFrame(256, 192, 5);
    const Frame one = test::onOneThread([&] { return warped(in, s, 7, 0.75, 0.5); });
    EXPECT_TRUE(sameBits(one, warped(in, s, 7, 0.75, 0.5))) << "axis " << axis;
  }
}

// The quad loops give every pixel the bits of the one-pixel loop, over widths
// that leave every quad and tail position and a dense mix of ordinary,
// transparent and non-finite values: melts along both axes (short, and long
// enough to clamp at the frame's edges), the curvature, and both at once.
TEST(WarpLanes, QuadLoopsGiveTheBitsOfTheOnePixelLoop) {
  if (!simd::runs(simd::Width::eight)) GTEST_SKIP() << "no quad loop on this processor or build";
  struct Case {
    const char *what;
    double melt, distance, curvature;
    int axis;
    double scale;
  } cases[] = {
      {"vertical melt", 0.5, 120, 0, 0, 1},
      {"vertical melt past the edges at half scale", 1, 900, 0, 0, 0.5},
      {"horizontal melt", 0.7, 60, 0, 1, 1},
      {"curvature", 0, 120, 0.65, 0, 1},
      {"curvature with a vertical melt", 0.3, 200, 1, 0, 1},
  };
  const std::int32_t widths[] = {1, 3, 4, 5, 8, 9, 31, 203};
  for (const Case &c : cases) {
    Settings s = melt(c.axis, c.distance);
    s.melt = c.melt;
    s.crtCurvature = c.curvature;
    for (std::int32_t w : widths) {
      SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(w));
      const Frame in = test::mixedFrame(w, 24, std::uint32_t(w));
      Frame one = in, eight = in, scratch;
      warpEnhancements(one, scratch, s, 5, c.scale, c.scale, {}, simd::Width::one);
      warpEnhancements(eight, scratch, s, 5, c.scale, c.scale, {}, simd::Width::eight);
      EXPECT_EQ(test::differentPixels(eight, one), 0) << "pixels made differently";
    }
  }
}
