/*
 * Exercises the last pass, which blends the processed frame over the source through a per-pixel
 * matte or draws one of the viewers instead. The fixture keeps the pass's other arguments as
 * members, and each test changes them and then calls run, matte or matteOf. GoogleTest builds a
 * new fixture for each test, so these changes carry over only between the steps of one test.
 * Selections 1 to 6 take the matte from luminance, colour distance, motion, an external mask, an
 * ellipse and a rectangle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/Final.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

using test::makeFrame;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

Frame flat(std::int32_t w, std::int32_t h, Pixel p) {
  return makeFrame(w, h, [&](std::int32_t, std::int32_t) { return p; });
}

// Source and processed frames plus everything else the pass reads.
struct FinalPass : ::testing::Test {
  Settings s;
  MotionField field;
  const Frame *mask = nullptr;
  float mix = 1;
  double scaleX = 1, scaleY = 1;

  // The work frame comes in by value, so the caller's frame stays untouched and one frame can
  // serve as both source and work.
  Frame run(const Frame &source, Frame work) const {
    finalPass(work, source, s, field, mask, mix, scaleX, scaleY, Abort{});
    return work;
  }
  // The matte at every pixel, drawn by the matte viewer.
  Frame matte(const Frame &source) {
    // This stays set after the call: a test that wants the blended picture afterwards must put
    // debugMode back to 0.
    s.debugMode = 1;
    // The 9s lie outside the matte's 0 to 1 range, so pixels left undrawn would stand out.
    return run(source, flat(source.width, source.height, {9, 9, 9, 9}));
  }
  // One pixel is enough for selections that depend on colour alone; the shapes depend on position
  // and use matte directly.
  float matteOf(Pixel p) { return matte(flat(1, 1, p)).at(0, 0).r; }
};

TEST_F(FinalPass, LuminanceRange) {
  s.selection = 1;
  struct Case {
    const char *name;
    double low, high;
    Pixel p;
    // Bounds instead of one value: inside a feather the test only asks for something strictly
    // between 0 and 1, leaving the curve open. Grey 0.25 at alpha 0.5 counts as 0.5 and falls
    // inside 0.4 to 0.6, while alpha 0 counts as black whatever the colour.
    float lowest, highest;
  } cases[] = {
      {"black at the low end", 0, 1, {0, 0, 0, 1}, 1, 1},
      {"inside the upper feather", 0, 1, {1.02f, 1.02f, 1.02f, 1}, 0.01f, 0.99f},
      {"above the feather", 0, 1, {1.06f, 1.06f, 1.06f, 1}, 0, 0},
      {"premultiplied grey", 0.4, 0.6, {0.25f, 0.25f, 0.25f, 0.5f}, 1, 1},
      {"transparent is black", 0.4, 0.6, {0.5f, 0.5f, 0.5f, 0}, 0, 0},
      {"below the range", 0.4, 0.6, {0.2f, 0.2f, 0.2f, 1}, 0, 0},
      {"reversed range", 0.6, 0.4, {0.5f, 0.5f, 0.5f, 1}, 1, 1},
  };
  for (const Case &c : cases) {
    s.selectLow = c.low;
    s.selectHigh = c.high;
    const float m = matteOf(c.p);
    EXPECT_GE(m, c.lowest) << c.name;
    EXPECT_LE(m, c.highest) << c.name;
  }

  // Dividing by 63 makes the 64 pixels run from exactly 0 to exactly 1, crossing both feathers of
  // the range 0.2 to 0.8.
  const Frame ramp = makeFrame(64, 1, [](std::int32_t x, std::int32_t) {
    const float v = float(x) / 63;
    return Pixel{v, v, v, 1};
  });
  s.selectLow = 0.2;
  s.selectHigh = 0.8;
  const Frame forward = matte(ramp);
  std::swap(s.selectLow, s.selectHigh);
  EXPECT_TRUE(test::sameBits(matte(ramp), forward));
}

// The key, tolerance and softness are not set here, so these cases rest on the defaults in
// Settings. Distance is divided by the square root of 3: red to green gives sqrt(2 / 3), about
// 0.82, and red to black about 0.58, both well past 0.3 + 0.05.
TEST_F(FinalPass, ColourDistance) {
  s.selection = 2;
  struct Case {
    const char *name;
    Pixel p;
    float lowest, highest;
  } cases[] = {
      {"the key itself", {1, 0, 0, 1}, 1, 1},
      {"green is far from red", {0, 1, 0, 1}, 0, 0},
      {"premultiplied red", {0.5f, 0, 0, 0.5f}, 1, 1},
      {"transparent is black", {1, 0, 0, 0}, 0, 0},
      // d = 0.31 lies inside the feather of tolerance 0.3 plus softness 0.05.
      {"edge of the tolerance", {1 - 0.31f * std::sqrt(3.0f), 0, 0, 1}, 0.01f, 0.99f},
      {"NaN colour selects nothing", {nan, 0, 0, 1}, 0, 0},
  };
  for (const Case &c : cases) {
    const float m = matteOf(c.p);
    EXPECT_GE(m, c.lowest) << c.name;
    EXPECT_LE(m, c.highest) << c.name;
  }
}

// The amount is the vector's length, divided by the scale and then by the search radius, here the
// default. A length of 6 gives 6 / 12 = 0.5, 3 at half scale is again 6, and 40 is capped at 1.
TEST_F(FinalPass, MotionAmountIsInFullResolutionPixels) {
  s.selection = 3;
  field.columns = field.rows = 1;
  field.blockWidth = field.blockHeight = 4;
  struct Case {
    const char *name;
    float vx;
    double scale;
    bool empty;
    float expect;
  } cases[] = {
      {"half the search radius", 6, 1, false, 0.5f},
      {"same motion at half scale", 3, 0.5, false, 0.5f},
      {"beyond the radius", 40, 1, false, 1},
      {"empty field", 6, 1, true, 0},
  };
  for (const Case &c : cases) {
    // The empty case keeps columns and rows at 1, so the pass has to look at the vectors
    // themselves before indexing them.
    field.vectors = c.empty ? std::vector<Vector>{} : std::vector<Vector>{{c.vx, 0, 1}};
    scaleX = scaleY = c.scale;
    EXPECT_FLOAT_EQ(matteOf({0.5f, 0.5f, 0.5f, 1}), c.expect) << c.name;
  }
}

TEST_F(FinalPass, ExternalMask) {
  s.selection = 4;
  // Colour is 0 throughout, so only alpha can produce these mattes; 2 and -1 check the clamp to
  // the range 0 to 1.
  const Frame alpha = makeFrame(3, 1, [](std::int32_t x, std::int32_t) {
    const float a[] = {0.25f, 2, -1};
    return Pixel{0, 0, 0, a[x]};
  });
  mask = &alpha;
  const Frame m = matte(flat(3, 1, {0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(m.at(0, 0).r, 0.25f);
  EXPECT_EQ(m.at(1, 0).r, 1.0f);
  EXPECT_EQ(m.at(2, 0).r, 0.0f);

  // Without a mask nothing is selected, and inverted everything is.
  mask = nullptr;
  // matte() left the viewer switched on; the blended result is wanted from here.
  s.debugMode = 0;
  const Frame source = test::texturedFrame(8, 4), processed = test::texturedFrame(8, 4, 5);
  EXPECT_TRUE(test::sameBits(run(source, processed), source));
  s.invertSelection = 1;
  EXPECT_TRUE(test::sameBits(run(source, processed), processed));
}

TEST_F(FinalPass, Shapes) {
  // 100 x 100: pixel x has normalised offset (x + 0.5) / 100 - 0.5.
  const Frame source = flat(100, 100, {0.5f, 0.5f, 0.5f, 1});
  // Offsets are compared with half the width and height. Pixel 75 lies at 0.255, or 1.02 radii of
  // 0.25. Pixel (70, 70) lies at 0.205 on both axes, 0.82 of the half size: inside the rectangle,
  // but 1.16 radii from the ellipse's centre. The frame is square, so a turn by 90 degrees simply
  // swaps the two axes.
  struct Case {
    const char *name;
    std::int32_t selection;
    double width, height, rotation;
    std::int32_t x, y;
    float lowest, highest;
  } cases[] = {
      {"ellipse centre", 5, 0.5, 0.5, 0, 49, 49, 1, 1},
      {"ellipse feather at 1.02 radii", 5, 0.5, 0.5, 0, 75, 49, 0.01f, 0.99f},
      {"ellipse outside", 5, 0.5, 0.5, 0, 90, 49, 0, 0},
      {"ellipse misses the corner region", 5, 0.5, 0.5, 0, 70, 70, 0, 0},
      {"rectangle keeps the corner region", 6, 0.5, 0.5, 0, 70, 70, 1, 1},
      {"wide rectangle", 6, 0.8, 0.2, 0, 80, 49, 1, 1},
      {"wide rectangle turned upright", 6, 0.8, 0.2, 90, 80, 49, 0, 0},
      {"upright rectangle reaches up", 6, 0.8, 0.2, 90, 49, 80, 1, 1},
  };
  for (const Case &c : cases) {
    s.selection = c.selection;
    s.maskWidth = c.width;
    s.maskHeight = c.height;
    s.maskRotation = c.rotation;
    const float m = matte(source).at(c.x, c.y).r;
    EXPECT_GE(m, c.lowest) << c.name;
    EXPECT_LE(m, c.highest) << c.name;
  }
}

// The order matters: 1 - NaN is still NaN, so cleaning up after the inversion would give 0 here
// instead of 1.
TEST_F(FinalPass, NaNMatteIsZeroBeforeInversion) {
  s.selection = 2;
  s.invertSelection = 1;
  EXPECT_EQ(matteOf({nan, 0, 0, 1}), 1.0f);
  EXPECT_EQ(matteOf({1, 0, 0, 1}), 0.0f);
}

TEST_F(FinalPass, MixBlendsEveryChannel) {
  const Frame source = flat(4, 2, {0.2f, 0.4f, 0.6f, 1});
  const Frame processed = flat(4, 2, {0.6f, 0.0f, 1.0f, 0.5f});
  mix = 0.5f;
  const Pixel p = run(source, processed).at(3, 1);
  EXPECT_FLOAT_EQ(p.r, 0.4f);
  EXPECT_FLOAT_EQ(p.g, 0.2f);
  EXPECT_FLOAT_EQ(p.b, 0.8f);
  EXPECT_FLOAT_EQ(p.a, 0.75f);

  // Zero selection keeps the exact source even against non-finite results.
  mix = 0;
  // Plain arithmetic would fail here, since 0 times NaN or infinity is NaN; a matte of 0 has to
  // return the source itself.
  const Frame wild = flat(4, 2, {nan, INFINITY, -INFINITY, nan});
  EXPECT_TRUE(test::sameBits(run(source, wild), source));
}

TEST_F(FinalPass, MotionViewer) {
  s.debugMode = 2;
  s.motionSearch = 12;
  const Frame source = flat(8, 4, {0.3f, 0.3f, 0.3f, 1});
  // The field is still empty, which must read as no motion: 0.5 in red and green, 0 in blue.
  const Pixel still = run(source, source).at(5, 2);
  EXPECT_EQ(still.r, 0.5f);
  EXPECT_EQ(still.g, 0.5f);
  EXPECT_EQ(still.b, 0.0f);
  EXPECT_EQ(still.a, 1.0f);

  field.columns = 2;
  field.rows = 1;
  field.blockWidth = 4;
  field.blockHeight = 4;
  // Red and green are 0.5 + v / (2 * 12), clamped: 12 gives 1, -6 gives 0.25, and -48 and 48 hit
  // the ends. Blue is the third component. Blocks are 4 pixels wide, so x = 6 falls in the second
  // one.
  field.vectors = {{12, -6, 0.75f}, {-48, 48, 0.5f}};
  const Frame view = run(source, source);
  EXPECT_FLOAT_EQ(view.at(1, 1).r, 1.0f);
  EXPECT_FLOAT_EQ(view.at(1, 1).g, 0.25f);
  EXPECT_FLOAT_EQ(view.at(1, 1).b, 0.75f);
  EXPECT_EQ(view.at(6, 0).r, 0.0f);
  EXPECT_EQ(view.at(6, 0).g, 1.0f);
  // At half scale the same vectors are twice as far in full-resolution pixels.
  scaleX = scaleY = 0.5;
  field.vectors = {{6, -3, 0.75f}, {0, 0, 1}};
  EXPECT_FLOAT_EQ(run(source, source).at(1, 1).r, 1.0f);
  EXPECT_FLOAT_EQ(run(source, source).at(1, 1).g, 0.25f);
}

TEST_F(FinalPass, DifferenceViewer) {
  s.debugMode = 3;
  // Differences are multiplied by 4 and clamped: 0.1 in red shows as 0.4, and 0.5 in green would
  // be 2 and shows as 1.
  const Frame source = flat(4, 2, {0.2f, 0.5f, 0.5f, 0.5f});
  const Frame processed = flat(4, 2, {0.3f, 0.0f, 0.5f, 1.0f});
  const Pixel full = run(source, processed).at(0, 0);
  EXPECT_FLOAT_EQ(full.r, 0.4f);
  EXPECT_FLOAT_EQ(full.g, 1.0f);
  EXPECT_FLOAT_EQ(full.b, 0.0f);
  EXPECT_EQ(full.a, 1.0f);

  mix = 0;
  // With mix 0 the final picture equals the source, so black proves that the viewer compares after
  // the mix. Alpha is 1 although the source has 0.5: the viewer writes opaque pixels.
  const Pixel none = run(source, processed).at(3, 1);
  EXPECT_EQ(none.r, 0.0f);
  EXPECT_EQ(none.g, 0.0f);
  EXPECT_EQ(none.b, 0.0f);
  EXPECT_EQ(none.a, 1.0f);
}

} // namespace
} // namespace zarvik
