/*
 * Exercises the stage that rolls a frame vertically, slips its rows sideways, repeats lines, and
 * adds noise and a blackout while the signal is lost. The tests work out which source row or pixel
 * each output pixel should show and compare it with the result, using uniform frames to isolate
 * the noise and frames with positions in alpha to trace movement. syncLoss works on a pair of
 * frames: the result ends up in the working frame and the previous picture in scratch. The last
 * tests hold thread counts and vector widths to identical bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/Numeric.h"
#include "parallel/Parallel.h"
#include "stages/SyncLoss.h"
#include "tests/engine/Support.h"

using namespace zarvik;
using zarvik::test::makeFrame;
using zarvik::test::sameBits;
using zarvik::test::texturedFrame;

namespace {

// Shared by syncLoss and by the noise worked out in the loss test; the two must use the same value
// to agree.
constexpr std::uint32_t seed = 0x5eed;

// The frame is taken by value, so the caller's input stays intact for comparison, and scratch
// starts empty.
Frame synced(Frame work, const Settings &s, double time, double scaleY = 1) {
  Frame scratch;
  syncLoss(work, scratch, s, seed, time, scaleY, {});
  return work;
}

// Compares bits over the width of a, so both frames must be equally wide.
bool sameRow(const Frame &a, std::int32_t ya, const Frame &b, std::int32_t yb) {
  return std::memcmp(a.row(ya), b.row(yb), sizeof(Pixel) * std::size_t(a.width)) == 0;
}

// Black frame whose alpha names each pixel's position, so the source of every
// output pixel can be read back (alpha passes through unchanged).
Frame positionFrame(std::int32_t w, std::int32_t h) {
  // Counting from 1 keeps alpha above 0, so no pixel is transparent, and dividing by a power of
  // two is exact. In a frame 100 wide, pixel (3, 2) gets 204 / 1048576, which sourceOf turns back
  // into 203, column 3 of row 2.
  return makeFrame(w, h, [=](std::int32_t x, std::int32_t y) {
    return Pixel{0, 0, 0, float(y * w + x + 1) / 1048576.0f};
  });
}

struct Position {
  std::int32_t x, y;
};

Position sourceOf(const Pixel &p, std::int32_t w) {
  const auto index = std::int32_t(std::lround(p.a * 1048576.0f)) - 1;
  return {index % w, index / w};
}

} // namespace

// Time wraps into the cycle, also from below: -44 is frame 4 of 48 and -12 is frame 36. Frame 1 of
// 4 is a quarter of the cycle, as 12 of 48 is, so both expect a level of 5/6.
TEST(SyncLoss, LossLevelAndBlackoutOverTheCycle) {
  // On a uniform frame roll and slips change nothing, so each output pixel is
  // c * E + noise, and the noise reveals the loss level.
  struct Case {
    const char *name;
    double time;
    std::int32_t period;
    double level, attenuation;
  } cases[] = {
      {"start, blacked out", 0, 48, 1, 0.3},
      {"still blacked out", 4, 48, 1, 0.3},
      {"full loss", 5, 48, 1, 1},
      {"recovering", 12, 48, 5.0 / 6, 1},
      {"clean from half the cycle", 24, 48, 0, 1},
      {"clean at the end", 47, 48, 0, 1},
      {"next cycle", 48 * 1000 + 2, 48, 1, 0.3},
      {"negative time, clean part", -12, 48, 0, 1},
      {"negative time, blacked out", -44, 48, 1, 0.3},
      {"period below 4 acts as 4", 1, 2, 5.0 / 6, 1},
      {"negative period acts as 4", 1, -7, 5.0 / 6, 1},
  };
  const std::int32_t w = 16, h = 8;
  const float c = 0.5f, alpha = 0.8f;
  const Frame in = makeFrame(w, h, [=](std::int32_t, std::int32_t) {
    return Pixel{c, c, c, alpha};
  });
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // The blackout keeps its default, and the 0.3 in the table belongs to that default.
    Settings s;
    s.signalLoss = 1;
    s.signalPeriod = k.period;
    const Frame out = synced(in, s, k.time);
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        const float u = toUnit(cellHash(seed, std::uint32_t(x), std::uint32_t(y), 0x4a));
        // Noise is scaled by alpha because the colour is premultiplied. At full loss it reaches at
        // most 0.15 x 0.8 = 0.12 either way, so even the blacked-out value, 0.15, stays above 0.
        const double n = (u - 0.5) * 0.3 * k.level * alpha;
        const Pixel &p = out.at(x, y);
        EXPECT_NEAR(p.r, c * k.attenuation + n, 1e-6) << x << "," << y;
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.r, p.b);
        EXPECT_EQ(p.a, alpha);
      }
  }
}

TEST(SyncLoss, CleanPartOfTheCycleIsAPlainCopy) {
  Settings s;
  s.signalLoss = 1;
  const Frame in = texturedFrame(40, 30);
  // In a cycle of 48 frames, -20 is frame 28, so all four times lie in the second half.
  for (double t : {24.0, 30.0, 47.0, -20.0})
    EXPECT_TRUE(sameBits(synced(in, s, t), in)) << "time " << t;
}

// The offset is 4 x roll x time x scaleY, rounded: 4 x 0.5 x 10 x 0.5 = 10 rows at half scale, and
// 4 x 0.375 = 1.5 becomes 2.
TEST(SyncLoss, RollOffsetsWrapAround) {
  struct Case {
    const char *name;
    double roll, time, scaleY;
    std::int32_t height, offset;
  } cases[] = {
      {"half roll at frame 10", 0.5, 10, 1, 100, 20},
      {"one row per frame", 0.25, 3, 1, 10, 3},
      {"wraps past the height", 0.25, 13, 1, 10, 3},
      {"negative roll", -0.25, 3, 1, 10, -3},
      {"proxy scale", 0.5, 10, 0.5, 100, 10},
      {"rounds half away from zero", 0.375, 1, 1, 10, 2},
      {"rounds negative half away from zero", -0.375, 1, 1, 10, -2},
      {"rounds down below half", 0.3, 1, 1, 10, 1},
      {"negative time", 0.25, -4, 1, 10, -4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.roll = c.roll;
    const Frame in = texturedFrame(6, c.height);
    const Frame out = synced(in, s, c.time, c.scaleY);
    for (std::int32_t y = 0; y < c.height; ++y) {
      // % keeps the sign of its left side, so the height is added before a second %: row 0 with
      // offset -3 in 10 rows gives -3, then 7.
      const std::int32_t o = ((y + c.offset) % c.height + c.height) % c.height;
      EXPECT_TRUE(sameRow(out, y, in, o)) << "row " << y << " should show row " << o;
    }
  }
}

TEST(SyncLoss, RepeatedLinesShowTheFirstRowOfTheSourceBand) {
  struct Case {
    const char *name;
    std::int32_t block;
    double scaleY, roll, time;
    std::int32_t band, offset;
  } cases[] = {
      {"full resolution", 8, 1, 0, 0, 8, 0},
      {"proxy halves the band", 8, 0.5, 0, 0, 4, 0},
      {"snaps the rolled row", 8, 1, 0.25, 3, 8, 3},
      {"band of one row", 1, 1, 0, 0, 1, 0},
      {"band wider than the frame", 500, 1, 0, 0, 32, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.lineRepeat = 1;
    s.block = c.block;
    s.roll = c.roll;
    const Frame in = texturedFrame(5, 32);
    const Frame out = synced(in, s, c.time, c.scaleY);
    for (std::int32_t y = 0; y < 32; ++y) {
      const std::int32_t rolled = (y + c.offset) % 32;
      // The roll comes first and the snap after it, so bands are fixed to source rows: with offset
      // 3, output row 4 reads 7 and snaps to 0, while row 5 reads 8 and starts the next band.
      const std::int32_t o = rolled - rolled % c.band;
      EXPECT_TRUE(sameRow(out, y, in, o)) << "row " << y << " should show row " << o;
    }
  }
}

TEST(SyncLoss, RowsSlipSidewaysAsWholeRows) {
  // Loss level 1 at time 2: the roll is 4 x 1 x 2 = 8 rows, and every row is
  // rotated by its own slip of at most a tenth of the width.
  Settings s;
  s.signalLoss = 1;
  const std::int32_t w = 100, h = 20;
  const Frame out = synced(positionFrame(w, h), s, 2);
  int slipped = 0;
  for (std::int32_t y = 0; y < h; ++y) {
    const Position first = sourceOf(out.at(0, y), w);
    EXPECT_EQ(first.y, (y + 8) % h) << "row " << y;
    // A rotation by -5 in a row of 100 shows column 95 first; this brings it back to -5 so that
    // its size can be compared with the limit.
    const std::int32_t shift = first.x <= w / 2 ? first.x : first.x - w;
    EXPECT_LE(std::abs(shift), w / 10) << "row " << y;
    slipped += shift != 0;
    for (std::int32_t x = 0; x < w; ++x) {
      const Position p = sourceOf(out.at(x, y), w);
      EXPECT_EQ(p.y, first.y);
      EXPECT_EQ(p.x, ((first.x + x) % w + w) % w) << "row " << y << " column " << x;
    }
  }
  // Keeps the test from passing when hardly any row slips.
  EXPECT_GT(slipped, h / 2);
}

TEST(SyncLoss, TransparentPixelsStayTransparent) {
  Settings s;
  s.signalLoss = 1;
  s.blackout = 0;
  // The width is a multiple of 3, so each row has exactly ten transparent pixels; rolling and
  // rotating whole rows cannot change the total of 120.
  const Frame in = makeFrame(30, 12, [](std::int32_t x, std::int32_t y) {
    return (x + y) % 3 == 0 ? Pixel{0, 0, 0, 0} : Pixel{0.4f, 0.5f, 0.6f, 1};
  });
  const Frame out = synced(in, s, 1);
  int transparent = 0;
  for (const Pixel &p : out.pixels) {
    if (p.a != 0) continue;
    ++transparent;
    EXPECT_EQ(p.r, 0.0f);
    EXPECT_EQ(p.g, 0.0f);
    EXPECT_EQ(p.b, 0.0f);
  }
  EXPECT_EQ(transparent, 30 * 12 / 3);
}

// The extremes aim at conversions to integers: 32 x 1e-9 rows is less than one row, 2147483647 x
// 16 does not fit in 32 bits, and a NaN or infinite roll has no whole number of rows.
TEST(SyncLoss, OddInputsStayInsideTheFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    std::int32_t w, h;
    double time, scaleY, signalLoss, roll;
    std::int32_t block;
  } cases[] = {
      {"1x1", 1, 1, 1, 1, 1, 0.3, 32},
      {"1xN", 1, 9, 1, 1, 1, 0.3, 2},
      {"Nx1", 9, 1, 1, 1, 1, 0.3, 2},
      {"tiny scale", 8, 8, 1, 1e-9, 1, 0.3, 32},
      {"scale 16", 8, 8, 1, 16, 1, 0.3, 2147483647},
      {"huge time", 8, 8, 1e300, 1, 1, 0.3, 32},
      {"huge negative time", 8, 8, -1e300, 1, 1, 0.3, 32},
      {"NaN roll", 8, 8, 3, 1, 0, std::nan(""), 32},
      {"infinite roll", 8, 8, 3, 1, 0, inf, 32},
      {"huge loss", 8, 8, 1, 1, 1e300, 0, 32},
      {"infinite loss", 8, 8, 1, 1, inf, 0, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.signalLoss = c.signalLoss;
    s.roll = c.roll;
    s.lineRepeat = 0.5;
    s.block = c.block;
    Frame in = texturedFrame(c.w, c.h);
    in.at(0, 0) = {nan, nan, nan, nan};
    Frame work = in;
    // Starts with the wrong size, so syncLoss has to fit it to the working frame itself.
    Frame scratch(2, 3);
    syncLoss(work, scratch, s, seed, c.time, c.scaleY, {});
    EXPECT_EQ(work.width, c.w);
    EXPECT_EQ(work.height, c.h);
    EXPECT_EQ(work.pixels.size(), in.pixels.size());
    EXPECT_TRUE(sameBits(scratch, in)) << "scratch holds the previous working frame";
  }
}

TEST(SyncLoss, AbortLeavesTheWorkingFrameUnchanged) {
  Settings s;
  s.signalLoss = 1;
  s.roll = 0.5;
  const Frame in = texturedFrame(64, 64);
  Frame work = in;
  Frame scratch;
  EXPECT_THROW(syncLoss(work, scratch, s, seed, 1, 1, [] { return true; }), Cancelled);
  // The input must survive the exception bit for bit, so unfinished rows may not be written into
  // the working frame.
  EXPECT_TRUE(sameBits(work, in));
}

TEST(SyncLossThreads, SameResultOnAnyThreadCount) {
  Settings s;
  s.signalLoss = 0.8;
  s.roll = 0.1;
  s.lineRepeat = 0.4;
  s.block = 6;
  const Frame in = texturedFrame(256, 192, 9);
  const Frame one = test::onOneThread([&] { return synced(in, s, 3, 0.75); });
  EXPECT_TRUE(sameBits(one, synced(in, s, 3, 0.75)));
}

// Every vector loop gives the bits of the single-pixel loop: rows of many
// widths, each rolled and slipped by other amounts at each time, so that the
// wrap of the row falls at every group position.
TEST(SyncLossLanes, EveryLoopGivesTheBitsOfTheSinglePixelLoop) {
  struct Case {
    const char *what;
    double loss, roll, lineRepeat, blackout;
  } cases[] = {
      {"full loss, blacked out at the cycle's start", 1, 0.5, 0, 0.7},
      {"half loss with repeated lines", 0.5, 0.1, 0.6, 0},
      {"roll alone", 0, 2, 0, 0},
      {"roll with repeated lines", 0, 0.25, 0.6, 0.7},
  };
  // Shorter than a group of four or eight, exact multiples, and one to either side of them.
  const std::int32_t widths[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 33, 203, 1001};
  const simd::Width wide[] = {simd::Width::four, simd::Width::eight};
  for (const Case &c : cases) {
    Settings s;
    s.signalLoss = c.loss;
    s.roll = c.roll;
    s.lineRepeat = c.lineRepeat;
    s.blackout = c.blackout;
    for (std::int32_t w : widths)
      for (double time : {0.0, 1.0, 3.0, 7.5, 11.0}) {
        const Frame in = test::mixedFrame(w, 24, std::uint32_t(w) + 5);
        Frame expected = in, scratch;
        // The single-pixel loop is the reference for both wider ones.
        syncLoss(expected, scratch, s, seed, time, 1, {}, simd::Width::one);
        for (simd::Width width : wide) {
          // A width that this processor cannot run is passed over, so the test still holds there
          // for the remaining ones.
          if (!simd::runs(width)) continue;
          SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(w) + ", time " +
                       std::to_string(time) + ", " +
                       (width == simd::Width::four ? "four" : "eight") + " lanes");
          Frame out = in;
          syncLoss(out, scratch, s, seed, time, 1, {}, width);
          EXPECT_EQ(test::differentPixels(out, expected), 0) << "pixels made differently";
        }
      }
  }
}
