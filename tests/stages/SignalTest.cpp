/*
 * Checks the pass that clears one colour channel in horizontal bands and darkens the picture
 * towards its corners. The helpers run it on a uniform grey frame and read back which channel each
 * row lost, so the band pattern can be compared with the scale, the seed and the hold time.
 * Vignette factors are checked at single pixels. The last tests feed extreme sizes, times and
 * scales, and compare one thread with the default number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "engine/FrameSeed.h"
#include "engine/Numeric.h"
#include "parallel/Parallel.h"
#include "stages/Signal.h"
#include "tests/engine/Support.h"

using namespace zarvik;
using zarvik::test::makeFrame;
using zarvik::test::sameBits;
using zarvik::test::texturedFrame;

namespace {

// The channels differ and none is 0, so a cleared channel cannot pass for a kept one; an alpha
// other than 1 makes a change to it visible.
constexpr Pixel grey{0.5f, 0.6f, 0.7f, 0.9f};

Frame uniform(std::int32_t w, std::int32_t h, Pixel p = grey) {
  return makeFrame(w, h, [=](std::int32_t, std::int32_t) { return p; });
}

// The frame is taken by value, so callers can run the same input again with other settings.
Frame signalled(Frame work, const Settings &s, double time = 0, double scaleY = 1) {
  signalEnhancements(work, s, time, 1, scaleY, {});
  return work;
}

// The channel (0, 1, 2) that a uniform grey row lost, -1 for none, -2 when
// the row is not the grey with at most one channel cleared.
int lostChannel(const Frame &f, std::int32_t y) {
  const Pixel &p = f.at(0, y);
  for (std::int32_t x = 1; x < f.width; ++x)
    if (std::memcmp(&f.at(x, y), &p, sizeof(Pixel)) != 0) return -2;
  const float kept[3] = {grey.r, grey.g, grey.b};
  const float got[3] = {p.r, p.g, p.b};
  int lost = -1;
  for (int c = 0; c < 3; ++c) {
    if (got[c] == kept[c]) continue;
    // A channel that changed without becoming 0, or a second cleared one, means the row is not a
    // plain channel loss.
    if (got[c] != 0 || lost != -1) return -2;
    lost = c;
  }
  return p.a == grey.a ? lost : -2;
}

// The lost channel of every row.
std::vector<int> failures(const Settings &s, double time, double scaleY, std::int32_t h) {
  const Frame out = signalled(uniform(3, h), s, time, scaleY);
  std::vector<int> lost;
  for (std::int32_t y = 0; y < h; ++y)
    lost.push_back(lostChannel(out, y));
  return lost;
}

} // namespace

TEST(Signal, EveryBandLosesOneChannelAtFullFailure) {
  // The band is block * scaleY, rounded, and at least one row: 3 * 0.5 = 1.5 gives 2, and 8 * 1e-6
  // rounds to 0 and is raised to 1.
  struct Case {
    const char *name;
    std::int32_t block;
    double scaleY;
    std::int32_t band;
  } cases[] = {
      {"full resolution", 8, 1, 8},
      {"proxy", 8, 0.5, 4},
      {"rounds half away from zero", 3, 0.5, 2},
      {"tiny scale gives one-row bands", 8, 1e-6, 1},
  };
  Settings s;
  s.channelDrop = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s.block = c.block;
    const std::vector<int> lost = failures(s, 0, c.scaleY, 96);
    std::set<int> seen;
    for (std::int32_t y = 0; y < 96; ++y) {
      ASSERT_GE(lost[y], 0) << "row " << y << " lost no channel or more than one";
      // y - y % band is the first row of the band: row 13 with bands of 8 is compared with row 8.
      EXPECT_EQ(lost[y], lost[y - y % c.band]) << "row " << y << " differs from its band";
      seen.insert(lost[y]);
    }
    EXPECT_EQ(seen.size(), 3u) << "all three channels fail somewhere";
  }
}

TEST(Signal, FailedBandsFollowTheSeededValues) {
  // Band b fails when channelDrop exceeds its failure value and loses the
  // channel picked by its channel value; both come from frameSeed.
  Settings s;
  s.block = 2;
  s.seed = 77;
  s.channelDrop = 0.5;
  const double time = 9;
  const std::vector<int> lost = failures(s, time, 1, 400);
  s.channelDrop = 0;
  s.crtVignette = 0.0001; // the pass runs, but no channel may fail
  const Frame none = signalled(uniform(3, 400), s, time);
  const std::uint32_t seed = frameSeed(s, time);
  int failed = 0;
  for (std::int32_t y = 0; y < 400; ++y) {
    // Rows 6 and 7 share band 3. The two constants below give the band separate values for whether
    // it fails and for which channel it loses.
    const std::uint32_t band = hash32(std::uint32_t(y / 2));
    const float f = toUnit(hash32(seed ^ band ^ 0x1234u));
    const float c = toUnit(hash32(seed ^ band ^ 0xacedu));
    // Three equal parts of the unit range pick the channel: c = 0.5 gives int(1.5) = 1. The min
    // keeps a c of 1 from giving channel 3.
    const int expected = 0.5 > f ? std::min(int(3 * c), 2) : -1;
    EXPECT_EQ(lost[y], expected) << "row " << y;
    failed += expected >= 0;
    // The vignette is far too weak to reach 0, so a zero here could only come from a failed
    // channel.
    for (int k = 0; k < 3; ++k)
      EXPECT_NE((&none.at(1, y).r)[k], 0.0f) << "row " << y;
  }
  EXPECT_GT(failed, 100); // the seeded values are spread, not all one way
  EXPECT_LT(failed, 300);
}

TEST(Signal, PatternHoldsForHoldFrames) {
  Settings s;
  s.channelDrop = 1;
  s.block = 2;
  // Times 4 to 7 share floor(t / 4) = 1 and time 8 starts step 2. Times -4 and -1 both floor to
  // -1, where truncation would put -1 into step 0.
  s.hold = 4;
  const std::vector<int> first = failures(s, 4, 1, 64);
  for (double t : {5.0, 6.0, 7.0})
    EXPECT_EQ(failures(s, t, 1, 64), first) << "time " << t;
  EXPECT_NE(failures(s, 8, 1, 64), first);
  EXPECT_EQ(failures(s, -4, 1, 64), failures(s, -1, 1, 64)); // floor, not truncation
}

TEST(Signal, VignetteDarkensTowardsTheCorners) {
  // The factors agree with 1 - strength * d, where d is the squared distance from the centre as a
  // share of the corner's. A corner has d = 1 and the middle of an edge 0.5, so half strength
  // gives 0.5 and 0.75. A 1x1 frame has no extent to divide by and counts as centre.
  struct Case {
    const char *name;
    std::int32_t w, h;
    double strength;
    std::int32_t x, y;
    float factor;
  } cases[] = {
      {"centre", 5, 5, 1, 2, 2, 1},
      {"corner", 5, 5, 1, 0, 0, 0},
      {"far corner", 5, 5, 1, 4, 4, 0},
      {"corner of an even frame", 6, 4, 1, 5, 0, 0},
      {"bottom edge middle", 5, 5, 1, 2, 0, 0.5f},
      {"left edge middle", 5, 5, 1, 0, 2, 0.5f},
      {"right edge middle", 7, 3, 1, 6, 1, 0.5f},
      {"half strength corner", 5, 5, 0.5, 4, 0, 0.5f},
      {"half strength edge", 5, 5, 0.5, 2, 4, 0.75f},
      {"above 1 acts as 1", 5, 5, 2, 0, 4, 0},
      {"2x2 corners", 2, 2, 1, 1, 0, 0},
      {"1x1 is the centre", 1, 1, 1, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.crtVignette = c.strength;
    const Frame out = signalled(uniform(c.w, c.h), s);
    const Pixel &p = out.at(c.x, c.y);
    EXPECT_EQ(p.r, grey.r * c.factor);
    EXPECT_EQ(p.g, grey.g * c.factor);
    EXPECT_EQ(p.b, grey.b * c.factor);
    EXPECT_EQ(p.a, grey.a);
  }
}

TEST(Signal, VignetteStrengthAboveOneActsAsOne) {
  Settings one, two;
  one.crtVignette = 1;
  two.crtVignette = 2;
  one.channelDrop = two.channelDrop = 0.5;
  const Frame in = texturedFrame(33, 20);
  EXPECT_TRUE(sameBits(signalled(in, one, 3), signalled(in, two, 3)));
}

TEST(Signal, OddInputsStayInsideTheFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The block times scale 16 exceeds 32 bits, and times of 1e300 fit no integer type, so these
  // rows exercise the conversions to integers.
  struct Case {
    const char *name;
    std::int32_t w, h;
    double time, scaleY;
    std::int32_t block;
  } cases[] = {
      {"1x1", 1, 1, 0, 1, 32},
      {"1xN", 1, 9, 3, 1, 2},
      {"Nx1", 9, 1, 3, 1, 2},
      {"tiny scale", 8, 8, 3, 1e-9, 32},
      {"scale 16", 8, 8, 3, 16, 2147483647},
      {"negative block", 8, 8, 3, 1, -40},
      {"huge time", 8, 8, 1e300, 1, 4},
      {"negative time", 8, 8, -1e300, 1, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.channelDrop = 1;
    s.crtVignette = 1;
    s.block = c.block;
    Frame work = texturedFrame(c.w, c.h);
    // NaN times a factor of 0 is still NaN, so colour cannot be predicted here and the loop below
    // checks alpha alone.
    work.at(0, 0) = {nan, nan, nan, 1};
    signalEnhancements(work, s, c.time, 1, c.scaleY, {});
    EXPECT_EQ(work.pixels.size(), std::size_t(c.w) * std::size_t(c.h));
    for (const Pixel &p : work.pixels)
      EXPECT_EQ(p.a, 1.0f) << "alpha is never touched";
  }
}

namespace {
struct SignalThreads : testing::Test {
  // The thread count outlives a test, so it is reset here, where it also runs after a failed
  // assertion.
  void TearDown() override { setRenderThreads(0); }
};
} // namespace

TEST_F(SignalThreads, SameResultOnAnyThreadCount) {
  Settings s;
  s.channelDrop = 0.6;
  s.crtVignette = 0.8;
  s.block = 3;
  const Frame in = texturedFrame(256, 192, 3);
  setRenderThreads(1);
  const Frame one = signalled(in, s, 11, 0.5);
  setRenderThreads(0);
  EXPECT_TRUE(sameBits(one, signalled(in, s, 11, 0.5)));
}
