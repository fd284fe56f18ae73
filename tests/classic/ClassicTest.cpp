/*
 * Tests the classic damage pass through its in-place and copying entry points, mostly by feeding
 * small synthetic frames whose pixels make the result computable by hand. The usual path goes from
 * a frame builder through run, which copies the input and gives the pass an empty scratch frame,
 * to a comparison with literal values, a reference loop or a second run. Comparisons are bitwise
 * where the pass must leave pixels alone or reproduce a run, and tolerant where its arithmetic
 * rounds. Several tests switch on one effect alone so that its contribution can be isolated, while
 * everything() supplies the combined load for rejection, cancellation, non-finite input and
 * threading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "classic/Classic.h"
#include "classic/Effects.h"
#include "parallel/Parallel.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

// Colour is premultiplied: grey(0.5, 0.5) stores 0.25 in each colour channel, and an alpha of 0
// gives four zeros whatever the grey value.
Pixel grey(float v, float a = 1) { return {v * a, v * a, v * a, a}; }

Frame flat(std::int32_t w, std::int32_t h, Pixel p) {
  return test::makeFrame(w, h, [&](std::int32_t, std::int32_t) { return p; });
}

// The frame is one row high, so each list entry is the pixel at that column and vertical
// neighbours play no part.
Frame rowFrame(const std::vector<Pixel> &px) {
  return test::makeFrame(std::int32_t(px.size()), 1,
                         [&](std::int32_t x, std::int32_t) { return px[std::size_t(x)]; });
}

// Pixel (x, y) holds its own coordinates, so moved pixels show where they
// came from.
Frame coordinates(std::int32_t w, std::int32_t h) {
  return test::makeFrame(w, h, [](std::int32_t x, std::int32_t y) {
    return Pixel{float(x), float(y), 0, 1};
  });
}

// Working on a copy lets a test compare the result with its input afterwards. The pass receives
// the frame by reference, so f holds the result even when an effect exchanges it with the scratch
// frame. The empty Abort means no cancellation, and exceptions pass through to the caller.
Frame run(const Frame &in, const Settings &s, const FrameView *history = nullptr, double time = 0,
          double scaleX = 1, double scaleY = 1) {
  Frame f = in;
  Frame scratch;
  processLegacyInPlace(f, history, s, time, scaleX, scaleY, {}, scratch);
  return f;
}

// Comparing bytes treats a NaN as equal to the same NaN and tells 0 from -0, neither of which a
// float comparison would do.
bool samePixel(const Pixel &a, const Pixel &b) { return std::memcmp(&a, &b, sizeof(Pixel)) == 0; }

// Every damage of the pass switched on.
Settings everything() {
  // The datamosh also needs a usable history, so runs without one exercise the other effects only.
  Settings s;
  s.mosh = 0.5;
  s.sort = 0.7;
  s.low = 0.2;
  s.high = 0.8;
  s.tear = 0.5;
  s.wobble = 0.4;
  s.rgb = 3;
  s.bleed = 0.4;
  s.scanlines = 0.5;
  s.noise = 0.3;
  s.dropout = 0.3;
  s.pixelSize = 3;
  s.levels = 16;
  s.dither = 0.5;
  s.block = 8;
  s.seed = 12;
  return s;
}

TEST(ClassicPass, RejectsBadInputsBeforeChangingAnything) {
  Frame shortFrame = test::texturedFrame(4, 4);
  // 15 pixels for a declared 4 x 4 frame: the dimensions look valid, and only a check of the pixel
  // count against them can reject it.
  shortFrame.pixels.resize(15);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    Frame frame;
    double time, scaleX, scaleY;
    const char *message;
  } cases[] = {
      {"empty frame", Frame{}, 0, 1, 1, "Invalid source"},
      {"pixels missing", shortFrame, 0, 1, 1, "Invalid source"},
      {"source checked first", Frame{}, nan, 0, 1, "Invalid source"},
      {"nan time", test::texturedFrame(4, 4), nan, 1, 1, "Invalid render scale/time"},
      {"infinite time", test::texturedFrame(4, 4), -inf, 1, 1, "Invalid render scale/time"},
      {"zero scale", test::texturedFrame(4, 4), 0, 0, 1, "Invalid render scale/time"},
      {"scale above 16", test::texturedFrame(4, 4), 0, 1, 16.5, "Invalid render scale/time"},
      {"negative scale", test::texturedFrame(4, 4), 0, 1, -1, "Invalid render scale/time"},
      {"nan scale", test::texturedFrame(4, 4), 0, 1, nan, "Invalid render scale/time"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Frame before = c.frame;
    // The 2 x 2 size differs from every source, so a pass that fitted the scratch frame before
    // validating would show up in the width checked below.
    Frame scratch = flat(2, 2, grey(0.5f));
    try {
      processLegacyInPlace(c.frame, nullptr, everything(), c.time, c.scaleX, c.scaleY, {}, scratch);
      // Reaching this line means that the bad input was accepted; without it the case would pass
      // silently, as the expectation on the message sits in the handler.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // (sameBits would hand memcmp the null data of an empty frame.)
    EXPECT_TRUE(c.frame.pixels.empty() ? before.pixels.empty() : test::sameBits(c.frame, before));
    EXPECT_EQ(scratch.width, 2);
  }
  // Scale 16 itself is allowed.
  EXPECT_NO_THROW(run(test::texturedFrame(4, 4), everything(), nullptr, 0, 16, 16));
}

TEST(ClassicPass, AbortGivesCancelled) {
  Settings bypass;
  bypass.mix = 0;
  Settings sortOnly;
  sortOnly.sort = 1;
  Settings tearOnly;
  tearOnly.tear = 1;
  struct Case {
    const char *name;
    Settings s;
    // With 0 the very first poll aborts, and with 3 the fourth does. A case therefore needs at
    // least one poll more than this number, or no exception is thrown and it fails.
    int allowedCalls; // polls that answer "go on" before the abort
  } cases[] = {{"before a bypass", bypass, 0},
               {"between sorted lines", sortOnly, 3},
               {"inside a row job", tearOnly, 1},
               {"with everything", everything(), 2}};
  const Frame input = test::texturedFrame(24, 16);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = input;
    Frame scratch;
    int calls = 0;
    const Abort abort = [&] { return calls++ >= c.allowedCalls; };
    EXPECT_THROW(processLegacyInPlace(f, nullptr, c.s, 0, 1, 1, abort, scratch), Cancelled);
    // Only an abort at the first poll promises an unchanged frame. Later aborts may come after an
    // effect has already written to it, so nothing is asserted about its contents then.
    if (c.allowedCalls == 0) {
      EXPECT_TRUE(test::sameBits(f, input));
    }
  }
}

TEST(ClassicPass, LeavesTheFrameAloneWhenNothingIsAsked) {
  Settings mixZero = everything();
  mixZero.mix = 0;
  Settings mixHalf;
  mixHalf.mix = 0.5;
  Settings rgbRoundsToZero;
  // A split of 0.4 pixels rounds to 0 but still counts as an enabled effect, so this case covers
  // the route through the pass instead of the early exit.
  rgbRoundsToZero.rgb = 0.4; // d = 0 and nothing else enabled still runs the pass
  struct Case {
    const char *name;
    Settings s;
  } cases[] = {{"defaults", Settings{}},
               {"mix 0 with every effect", mixZero},
               {"mix 0.5 without effects", mixHalf},
               {"split below half a pixel", rgbRoundsToZero}};
  Frame input = test::texturedFrame(17, 9);
  // Non-finite pixels reveal hidden arithmetic: a blend or an unpremultiply and premultiply round
  // trip could change their bits even at zero strength.
  input.at(3, 2) = {std::numeric_limits<float>::quiet_NaN(), 1, 2, 1};
  input.at(4, 2) = {std::numeric_limits<float>::infinity(), 1, 2, 0.5f};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Frame history = test::texturedFrame(17, 9, 5);
    const FrameView view(history);
    EXPECT_TRUE(test::sameBits(run(input, c.s, &view, 3), input));
  }
}

// The key depends on k = floor(time / hold) and the seed. With a hold of 4, times 8 and 11.5 both
// give k = 2 and time 12 gives 3; on the negative side -1 and -4 give -1 while -5 gives -2.
TEST(ClassicPass, FrameKeyHoldsForHoldFrames) {
  Settings s;
  s.seed = -7;
  s.hold = 4;
  const auto key = [&](double t) { return classic::frameKey(s, t); };
  EXPECT_EQ(key(8), key(9));
  EXPECT_EQ(key(8), key(11.5));
  EXPECT_NE(key(11), key(12));
  EXPECT_EQ(key(-1), key(-4)); // floor, not truncation: both are k = -1
  EXPECT_NE(key(-1), key(0));
  EXPECT_NE(key(-4), key(-5));
  // Pins the exact formula: k = -1 wraps to 0xffffffff, is hashed, combined with the wrapped seed
  // and hashed again. Changing it would change the random pattern of every seeded effect that uses
  // the key.
  EXPECT_EQ(key(-4), hash32(hash32(0xffffffffu) ^ std::uint32_t(-7)));
  // A hold of 0 must act as 1, giving a new key for each whole time step, rather than divide by
  // zero.
  s.hold = 0;
  Settings one = s;
  one.hold = 1;
  EXPECT_EQ(classic::frameKey(s, 5), classic::frameKey(one, 5));
  EXPECT_NE(classic::frameKey(s, 5), classic::frameKey(s, 6));
}

// Times 8 and 11 share k = 2 and time 12 starts k = 3, so the noise must repeat in the first pair
// and differ in the second.
TEST(ClassicPass, HeldKeyKeepsTheNoisePattern) {
  Settings s;
  s.noise = 1;
  s.hold = 4;
  const Frame input = flat(16, 8, grey(0.5f));
  EXPECT_TRUE(test::sameBits(run(input, s, nullptr, 8), run(input, s, nullptr, 11)));
  EXPECT_FALSE(test::sameBits(run(input, s, nullptr, 11), run(input, s, nullptr, 12)));
}

// A history of one colour makes displacement and edge clamping invisible, so this isolates the
// blend. At strength 1 every cell is taken and the factor is 0.65 + 0.35 x 1 = 1, which leaves
// nothing of the input.
TEST(ClassicDatamosh, FullStrengthPastesTheHistory) {
  const Frame input = test::texturedFrame(20, 12);
  const Pixel colour{0.1f, 0.7f, 0.3f, 1};
  const Frame history = flat(20, 12, colour);
  const FrameView view(history);
  Settings s;
  s.mosh = 1;
  s.block = 4;
  const Frame out = run(input, s, &view);
  for (const Pixel &p : out.pixels)
    EXPECT_TRUE(samePixel(p, colour));
}

TEST(ClassicDatamosh, BlocksMoveWhole) {
  // History pixels carry their coordinates: within one displaced block every
  // pixel is offset by the same amount, apart from clamping at the edges.
  const std::int32_t w = 64, h = 48, block = 8;
  const Frame history = coordinates(w, h);
  const FrameView view(history);
  Settings s;
  s.mosh = 1;
  s.block = block;
  s.seed = 3;
  const Frame out = run(flat(w, h, grey(0.5f)), s, &view);
  int moved = 0;
  for (std::int32_t by = 0; by < h / block; ++by)
    for (std::int32_t bx = 0; bx < w / block; ++bx) {
      // The block's offset is taken from its first unclamped pixel, and every later one must agree
      // with it.
      std::int32_t dx = 0, dy = 0;
      bool first = true;
      for (std::int32_t y = by * block; y < (by + 1) * block; ++y)
        for (std::int32_t x = bx * block; x < (bx + 1) * block; ++x) {
          const Pixel &p = out.at(x, y);
          // A source coordinate on the frame's border may be a clamped one from further out, from
          // which the true offset cannot be recovered, so such pixels are left out.
          const bool clampedX = p.r == 0 || p.r == w - 1, clampedY = p.g == 0 || p.g == h - 1;
          if (clampedX || clampedY) continue;
          if (first) {
            dx = std::int32_t(p.r) - x, dy = std::int32_t(p.g) - y, first = false;
            // The displacement stays within three blocks sideways and one block vertically, here
            // under 24 and 8 pixels.
            EXPECT_LT(std::abs(dx), 3 * block);
            EXPECT_LT(std::abs(dy), block);
            moved += dx != 0 || dy != 0;
          }
          EXPECT_EQ(std::int32_t(p.r) - x, dx);
          EXPECT_EQ(std::int32_t(p.g) - y, dy);
        }
    }
  // Without this, a datamosh that moved nothing would satisfy the equal-offset checks with every
  // offset at 0.
  EXPECT_GT(moved, 0);
}

TEST(ClassicDatamosh, PartialStrengthDisplacesWholeCellsOnly) {
  const Frame input = flat(40, 40, grey(0.2f));
  const Frame history = flat(40, 40, grey(0.9f));
  const FrameView view(history);
  Settings s;
  s.mosh = 0.5;
  s.block = 8;
  const Frame out = run(input, s, &view);
  int changedCells = 0;
  for (std::int32_t by = 0; by < 5; ++by)
    for (std::int32_t bx = 0; bx < 5; ++bx) {
      // The top left pixel decides whether the cell counts as changed; the other 63 must then
      // agree, since a cell is either displaced whole or left alone.
      const bool changed = !samePixel(out.at(bx * 8, by * 8), input.at(0, 0));
      changedCells += changed;
      for (std::int32_t y = by * 8; y < by * 8 + 8; ++y)
        for (std::int32_t x = bx * 8; x < bx * 8 + 8; ++x)
          EXPECT_EQ(!samePixel(out.at(x, y), input.at(x, y)), changed) << x << "," << y;
    }
  // Strictly between 0 and all 25 cells: at half strength the per-cell choice has to go both ways.
  EXPECT_GT(changedCells, 0);
  EXPECT_LT(changedCells, 25);
  // Blend factor 0.65 + 0.35 x 0.5.
  const float t = 0.65f + 0.35f * 0.5f;
  // A changed pixel is blended, not replaced: the factor is 0.825, so red goes from 0.2 to 0.2 +
  // 0.7 x 0.825 = 0.7775.
  for (const Pixel &p : out.pixels)
    if (!samePixel(p, input.pixels[0])) {
      EXPECT_FLOAT_EQ(p.r, 0.2f + (0.9f - 0.2f) * t);
    }
}

// A history of another width, one with null pixels and none at all must each give the
// scanlines-only result, so a missing datamosh does not take the rest of the pass with it.
TEST(ClassicDatamosh, UnusableHistorySkipsOnlyTheDatamosh) {
  const Frame input = test::texturedFrame(12, 10);
  const Frame narrow = test::texturedFrame(11, 10, 4);
  const Frame same = test::texturedFrame(12, 10, 4);
  Settings s;
  s.mosh = 1;
  s.scanlines = 1;
  Settings scanOnly;
  scanOnly.scanlines = 1;
  const Frame expected = run(input, scanOnly);
  const FrameView narrowView(narrow);
  const FrameView noPixels(nullptr, 12, 10, 12 * 16);
  EXPECT_TRUE(test::sameBits(run(input, s, &narrowView), expected));
  EXPECT_TRUE(test::sameBits(run(input, s, &noPixels), expected));
  EXPECT_TRUE(test::sameBits(run(input, s, nullptr), expected));
  // The counterpart with a matching history proves that the datamosh would have been visible in
  // the comparisons above.
  const FrameView sameView(same);
  EXPECT_FALSE(test::sameBits(run(input, s, &sameView), expected));
}

TEST(ClassicSort, RowsOrColumnsInEitherOrder) {
  // Two rows: 0.5 0.3 0.4 / 0.2 0.6 0.1.
  const float values[2][3] = {{0.5f, 0.3f, 0.4f}, {0.2f, 0.6f, 0.1f}};
  const Frame input =
      test::makeFrame(3, 2, [&](std::int32_t x, std::int32_t y) { return grey(values[y][x]); });
  // Even directions sort ascending and odd ones descending. The run limit is the span times the
  // scale along the sorted axis: 2 x 0.5 = 1 leaves single pixels and hence no change, while 2 x 1
  // splits 0.5 0.3 0.4 into the runs (0.5 0.3) and (0.4), giving 0.3 0.5 0.4.
  struct Case {
    const char *name;
    std::int32_t direction;
    std::int32_t span;
    double scaleX, scaleY;
    float expected[2][3];
  } cases[] = {
      {"rows ascending", 0, 128, 1, 1, {{0.3f, 0.4f, 0.5f}, {0.1f, 0.2f, 0.6f}}},
      {"rows descending", 1, 128, 1, 1, {{0.5f, 0.4f, 0.3f}, {0.6f, 0.2f, 0.1f}}},
      {"columns ascending", 2, 128, 1, 1, {{0.2f, 0.3f, 0.1f}, {0.5f, 0.6f, 0.4f}}},
      {"columns descending", 5, 128, 1, 1, {{0.5f, 0.6f, 0.4f}, {0.2f, 0.3f, 0.1f}}},
      {"curves are columns here", 8, 128, 1, 1, {{0.2f, 0.3f, 0.1f}, {0.5f, 0.6f, 0.4f}}},
      {"run limit 1 at half scale", 0, 2, 0.5, 1, {{0.5f, 0.3f, 0.4f}, {0.2f, 0.6f, 0.1f}}},
      {"run limit 2", 0, 2, 1, 0.5, {{0.3f, 0.5f, 0.4f}, {0.2f, 0.6f, 0.1f}}},
      {"column limit uses scaleY", 2, 2, 1, 0.5, {{0.5f, 0.3f, 0.4f}, {0.2f, 0.6f, 0.1f}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.sort = 1;
    // Thresholds of 0 and 1 take in every pixel of the input, so only the run limit can break a
    // line.
    s.low = 0;
    s.high = 1;
    s.direction = c.direction;
    s.span = c.span;
    const Frame out = run(input, s, nullptr, 0, c.scaleX, c.scaleY);
    for (std::int32_t y = 0; y < 2; ++y)
      for (std::int32_t x = 0; x < 3; ++x)
        EXPECT_EQ(out.at(x, y).r, grey(c.expected[y][x]).r);
  }
}

TEST(ClassicSort, EqualLuminancesKeepTheirOrderAndRunsStopAtThresholds) {
  // grey(0.5) and grey(0.5) at half alpha share luminance 0.5.
  const std::vector<Pixel> row = {grey(0.5f),  grey(0.5f, 0.5f), grey(0.3f),
                                  grey(0.95f), grey(0.2f),       grey(0.1f, 0)};
  // The 0.95 pixel lies outside the thresholds and ends the first run, so 0.2 after it stays put.
  // The equal pair keeps its order in the descending case too, which sorting ascending and then
  // reversing would break. The transparent last pixel does not sort ahead of 0.2.
  struct Case {
    std::int32_t direction;
    std::vector<Pixel> expected;
  } cases[] = {
      {0, {grey(0.3f), grey(0.5f), grey(0.5f, 0.5f), grey(0.95f), grey(0.2f), grey(0.1f, 0)}},
      {1, {grey(0.5f), grey(0.5f, 0.5f), grey(0.3f), grey(0.95f), grey(0.2f), grey(0.1f, 0)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.direction);
    Settings s;
    s.sort = 1;
    s.low = 0.9; // swapped thresholds: 0.1 to 0.9
    s.high = 0.1;
    s.direction = c.direction;
    const Frame out = run(rowFrame(row), s);
    for (std::size_t i = 0; i < row.size(); ++i)
      EXPECT_TRUE(samePixel(out.pixels[i], c.expected[i])) << i;
  }
  // Partial strength blends each pixel with the sorted line: 0.6 0.2 sorts to 0.2 0.6, and halfway
  // between the two both pixels are 0.4.
  Settings half;
  half.sort = 0.5;
  half.low = 0;
  half.high = 1;
  const Frame out = run(rowFrame({grey(0.6f), grey(0.2f)}), half);
  EXPECT_FLOAT_EQ(out.pixels[0].r, 0.4f);
  EXPECT_FLOAT_EQ(out.pixels[1].r, 0.4f);
}

// Rows wide enough for rotations whose shorter part is held aside and for
// those with both parts long.
TEST(ClassicTear, EveryTornBandRotatesByItsSeededOffset) {
  // At width 20 the shorter part of a rotation has at most 10 pixels; at 1500 a shift can reach
  // about 450, leaving both parts above the 256 tested below.
  for (const std::int32_t w : {20, 1500}) {
    SCOPED_TRACE(w);
    const std::int32_t h = 64;
    Settings s;
    s.tear = 1;
    s.block = 2;
    s.seed = 9;
    const double time = 3;
    const Frame out = run(coordinates(w, h), s, nullptr, time);
    const std::uint32_t key = classic::frameKey(s, time);
    int shifted = 0, longParts = 0, wrong = 0;
    for (std::int32_t y = 0; y < h; ++y) {
      const auto band = std::uint32_t(y / 2);
      // The unit value is stretched to the range from -w to w in float and only then widened for
      // the factor 0.3. The expected shift has to follow the same precision steps, or a value near
      // a half could round the other way.
      const float across = float(w) * (2.0f * toUnit(cellHash(key, 0, band, 0x15)) - 1.0f);
      const auto rounded = std::int32_t(test::roundReference(double(across) * 0.3));
      // The remainder of a negative number is negative in C++, so the width is added and the
      // remainder taken again: at width 20 a shift of -5 becomes 15.
      const std::int32_t shift = (rounded % w + w) % w;
      shifted += shift != 0;
      longParts += std::min(shift, w - shift) > 256;
      // Mismatches are counted and asserted once, because a broken rotation at width 1500 could
      // otherwise report up to 96000 failures.
      for (std::int32_t x = 0; x < w; ++x)
        wrong += out.at(x, y).r != float((x + shift) % w) || out.at(x, y).g != float(y);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(shifted, 0);
    // Two parts longer than 256 need a width above 512, so the narrow frame cannot meet this
    // condition.
    if (w > 512) {
      EXPECT_GT(longParts, 0) << "no rotation with both parts long";
    }
  }
}

TEST(ClassicTear, WobbleFollowsTheSineOfTime) {
  const double pi = 3.14159265358979323846;
  // The sine peaks where 0.17 x time is pi / 2, which is pi / 0.34. The amplitude is 30 pixels
  // times scaleX, so the trough's -30 wraps to 10 on a width of 40, and half scale gives 15.
  struct Case {
    const char *name;
    double time, scaleX;
    std::int32_t shift; // of row 0
  } cases[] = {{"peak", pi / 0.34, 1, 30},
               {"trough", 3 * pi / 0.34, 1, 10},
               {"half scale", pi / 0.34, 0.5, 15},
               {"zero phase", 0, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.wobble = 1;
    const Frame out = run(coordinates(40, 2), s, nullptr, c.time, c.scaleX, 1);
    for (std::int32_t x = 0; x < 40; ++x)
      EXPECT_EQ(out.at(x, 0).r, float((x + c.shift) % 40));
  }
}

TEST(ClassicAnalogue, RgbSplitTakesRedFromTheRightAndBlueFromTheLeft) {
  const std::vector<Pixel> row = {
      {0.2f, 0.1f, 0.3f, 0.5f}, {0.6f, 0.5f, 0.4f, 1}, {0.1f, 0.2f, 0.9f, 1}};
  // Colour is carried over unpremultiplied and scaled by the receiving pixel's alpha. For a split
  // of 1 the first pixel's red is 0.6 x 0.5 = 0.3, and the second pixel's blue is 0.3 / 0.5 = 0.6.
  // A negative split exchanges the directions, and sources beyond the row clamp to its end pixels.
  struct Case {
    double rgb;
    std::vector<Pixel> expected;
  } cases[] = {
      {1, {{0.3f, 0.1f, 0.3f, 0.5f}, {0.1f, 0.5f, 0.6f, 1}, {0.1f, 0.2f, 0.4f, 1}}},
      {-1, {{0.2f, 0.1f, 0.2f, 0.5f}, {0.4f, 0.5f, 0.9f, 1}, {0.6f, 0.2f, 0.9f, 1}}},
      {5, {{0.05f, 0.1f, 0.3f, 0.5f}, {0.1f, 0.5f, 0.6f, 1}, {0.1f, 0.2f, 0.6f, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rgb);
    Settings s;
    s.rgb = c.rgb;
    const Frame out = run(rowFrame(row), s);
    for (std::size_t i = 0; i < row.size(); ++i) {
      EXPECT_FLOAT_EQ(out.pixels[i].r, c.expected[i].r) << i;
      // Green and alpha are not displaced, so they must match exactly, while red and blue pass
      // through a division and a multiplication.
      EXPECT_EQ(out.pixels[i].g, c.expected[i].g) << i;
      EXPECT_FLOAT_EQ(out.pixels[i].b, c.expected[i].b) << i;
      EXPECT_EQ(out.pixels[i].a, c.expected[i].a) << i;
    }
  }
}

TEST(ClassicAnalogue, ScanlinesDarkenEvenRowsAtFullScale) {
  // Row y darkens as row y / scaleY would at full scale. At scale 2 the rows stand for 0, 0.5, 1
  // and 1.5, giving 0.5, 0.75, 1 and 0.75; at scale 0.5 they stand for 0, 2, 4 and 6, all of them
  // dark.
  struct Case {
    double scaleY;
    float factors[4];
  } cases[] = {
      {1, {0.5f, 1, 0.5f, 1}}, {2, {0.5f, 0.75f, 1, 0.75f}}, {0.5, {0.5f, 0.5f, 0.5f, 0.5f}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scaleY);
    Settings s;
    s.scanlines = 1;
    s.rgb = 0.4; // rounds to no split
    Frame f = flat(3, 4, grey(0.8f, 0.5f));
    // Any effect that fitted or exchanged the scratch frame would replace this 1 x 1 size.
    Frame scratch(1, 1);
    processLegacyInPlace(f, nullptr, s, 0, 1, c.scaleY, {}, scratch);
    EXPECT_EQ(scratch.width, 1); // written in place
    for (std::int32_t y = 0; y < 4; ++y) {
      EXPECT_FLOAT_EQ(f.at(1, y).r, 0.4f * c.factors[y]) << y;
      EXPECT_EQ(f.at(1, y).a, 0.5f);
    }
  }
}

TEST(ClassicAnalogue, BleedMovesChromaAndKeepsLuminance) {
  // Red on the left half, blue on the right.
  const Pixel red{0.8f, 0.2f, 0.1f, 1}, blue{0.1f, 0.3f, 0.7f, 1};
  const Frame input =
      test::makeFrame(30, 1, [&](std::int32_t x, std::int32_t) { return x < 15 ? red : blue; });
  struct Case {
    double bleed;
    std::int32_t reach; // trunc(24 x bleed) + 1
  } cases[] = {{1, 25}, {0.5, 13}, {0.02, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bleed);
    Settings s;
    s.bleed = c.bleed;
    const Frame out = run(input, s);
    for (std::int32_t x = 0; x < 30; ++x) {
      const Pixel &p = input.at(x, 0);
      // The chroma source lies the reach to the left and clamps to column 0, so with a reach of 25
      // every column below 25 reads the first pixel.
      const Pixel &q = input.at(std::max(x - c.reach, 0), 0);
      const Pixel &o = out.at(x, 0);
      EXPECT_NEAR(luma(o), luma(p), 1e-6) << x;
      const double k = 0.8 * c.bleed;
      // The target is the pixel's own luminance plus the source's difference from its luminance,
      // approached by the factor k. Since only that difference is borrowed, the luminance stays
      // the same.
      EXPECT_NEAR(o.r, p.r + (luma(p) + q.r - luma(q) - p.r) * k, 1e-6) << x;
      EXPECT_NEAR(o.b, p.b + (luma(p) + q.b - luma(q) - p.b) * k, 1e-6) << x;
    }
    // The first blue pixel past the reach sees blue again.
    if (15 + c.reach < 30) {
      // With a reach of 13 this is column 28, whose source is column 15, the first blue one. A
      // reach of 25 would need column 40, outside the frame.
      EXPECT_NEAR(out.at(15 + c.reach, 0).r, blue.r, 1e-6);
    }
    // Column 15 takes its chroma from the red half in all three cases, so it must move visibly;
    // the tolerances above would hardly notice a missing bleed at 0.02.
    EXPECT_GT(std::abs(out.at(15, 0).r - blue.r), 0.5 * 0.8 * c.bleed);
  }
}

TEST(ClassicAnalogue, NoiseIsGreyAndBoundedByAlpha) {
  Settings s;
  s.noise = 1;
  const Frame input = test::makeFrame(
      32, 16, [](std::int32_t x, std::int32_t) { return grey(0.5f, x % 2 ? 0.5f : 1); });
  const Frame out = run(input, s);
  double sum = 0;
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const Pixel &p = input.pixels[i], &o = out.pixels[i];
    const float d = o.r - p.r;
    // One random value serves all three colour channels, so the differences must agree even though
    // it varies from pixel to pixel.
    EXPECT_FLOAT_EQ(o.g - p.g, d);
    EXPECT_FLOAT_EQ(o.b - p.b, d);
    EXPECT_LE(std::abs(d), 0.25f * p.a);
    EXPECT_EQ(o.a, p.a);
    // Dividing by alpha puts the opaque and half transparent columns on the same scale before the
    // mean of the 512 pixels is checked to be near 0.
    sum += d / p.a;
  }
  EXPECT_LT(std::abs(sum / double(out.pixels.size())), 0.03);
  EXPECT_FALSE(test::sameBits(out, input));
}

TEST(ClassicAnalogue, DropoutsBrightenWholeRows) {
  Settings s;
  s.dropout = 1;
  const Frame input = flat(4, 400, grey(0.2f));
  const Frame out = run(input, s, nullptr, 7);
  int streaks = 0;
  for (std::int32_t y = 0; y < 400; ++y) {
    // The first pixel classifies the row, and the remaining pixels must follow it, since a streak
    // covers its whole width.
    const bool streak = out.at(0, y).r != input.at(0, y).r;
    streaks += streak;
    for (std::int32_t x = 0; x < 4; ++x) {
      const float gain = out.at(x, y).r - 0.2f;
      if (streak) {
        EXPECT_GE(gain, 0.2f - 1e-6f) << y;
        EXPECT_LE(gain, 1.0f + 1e-6f) << y;
      } else {
        EXPECT_EQ(gain, 0.0f) << y;
      }
    }
  }
  // The number of streaks is random but fixed by the seed and time; the bounds amount to between
  // 32 and 120 of the 400 rows.
  EXPECT_GT(streaks, 400 * 0.08);
  EXPECT_LT(streaks, 400 * 0.30);
}

TEST(ClassicPixelate, BlocksAreFlatMeans) {
  // The expected block is the pixel size times the scale of each axis: 3 at scale 0.5 is 1.5 and
  // becomes 2. A size of 20 covers the whole 10 x 10 frame.
  struct Case {
    std::int32_t pixelSize;
    double scaleX, scaleY;
    std::int32_t bw, bh;
  } cases[] = {{4, 1, 1, 4, 4}, {4, 0.5, 1, 2, 4}, {3, 1, 0.5, 3, 2}, {20, 1, 1, 10, 10}};
  const Frame input = test::texturedFrame(10, 10);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pixelSize);
    Settings s;
    s.pixelSize = c.pixelSize;
    const Frame out = run(input, s, nullptr, 0, c.scaleX, c.scaleY);
    for (std::int32_t y0 = 0; y0 < 10; y0 += c.bh)
      for (std::int32_t x0 = 0; x0 < 10; x0 += c.bw) {
        double r = 0, a = 0;
        int n = 0;
        // Blocks cut off by the frame's edge average only the pixels they have: with blocks of 4
        // the last column of blocks is 2 pixels wide.
        for (std::int32_t y = y0; y < std::min(y0 + c.bh, 10); ++y)
          for (std::int32_t x = x0; x < std::min(x0 + c.bw, 10); ++x)
            r += input.at(x, y).r, a += input.at(x, y).a, ++n;
        for (std::int32_t y = y0; y < std::min(y0 + c.bh, 10); ++y)
          for (std::int32_t x = x0; x < std::min(x0 + c.bw, 10); ++x) {
            EXPECT_EQ(out.at(x, y).r, float(r / n)) << x << "," << y;
            EXPECT_EQ(out.at(x, y).a, float(a / n));
          }
      }
  }
}

TEST(ClassicQuantise, LevelsMapUnpremultipliedColour) {
  // Colour is divided by alpha, rounded to the nearest level and multiplied back: 0.3 at alpha 0.5
  // is 0.6, rounds to 1 and is stored as 0.5. With three levels 0.3 x 2 = 0.6 rounds to 1, which
  // is level 0.5. Alpha 0 has no colour to recover, so the pixel passes through.
  struct Case {
    const char *name;
    std::int32_t levels;
    Pixel in, expected;
  } cases[] = {
      {"half rounds up", 2, grey(0.5f), grey(1)},
      {"below half", 2, grey(0.49f), grey(0)},
      {"premultiplied", 2, {0.3f, 0.1f, 0.2f, 0.5f}, {0.5f, 0, 0, 0.5f}},
      {"clamped to 0-1", 2, {1.7f, -0.2f, 0.6f, 1}, {1, 0, 1, 1}},
      {"transparent untouched", 2, {0.3f, 0.2f, 0.1f, 0}, {0.3f, 0.2f, 0.1f, 0}},
      {"three levels", 3, {0.3f, 0.8f, 0.2f, 1}, {0.5f, 1, 0, 1}},
      {"levels below 2 act as 2", -4, grey(0.7f), grey(1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.levels = c.levels;
    const Frame out = run(rowFrame({c.in}), s);
    EXPECT_TRUE(samePixel(out.pixels[0], c.expected))
        << out.pixels[0].r << " " << out.pixels[0].g << " " << out.pixels[0].b;
  }
}

TEST(ClassicQuantise, DitherFollowsTheBayerMatrix) {
  // At 0.53125 with two levels a pixel turns white where the offset
  // ((bayer + 0.5) / 16 - 0.5) is at least -1/32, i.e. bayer >= 7.
  const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Settings s;
  s.levels = 2;
  s.dither = 1;
  // Entry 7 gives an offset of 7.5 / 16 - 0.5 = -1/32, which lands exactly on 0.5 and rounds up to
  // white; entry 6 gives 0.4375 and stays black. These values are exact in binary, so the boundary
  // is not blurred by rounding. The 8 x 8 frame repeats the matrix twice each way.
  const Frame out = run(flat(8, 8, grey(0.53125f)), s);
  for (std::int32_t y = 0; y < 8; ++y)
    for (std::int32_t x = 0; x < 8; ++x)
      EXPECT_EQ(out.at(x, y).r, bayer[y % 4][x % 4] >= 7 ? 1.0f : 0.0f) << x << "," << y;
}

TEST(ClassicPass, MixBlendsWithTheUntouchedInput) {
  const Frame input = test::texturedFrame(9, 7);
  Settings s;
  s.levels = 128;
  // The full effect is rendered before mix is lowered, because the expected pixel is the halfway
  // blend between it and the input, compared bit for bit.
  const Frame quantised = run(input, s);
  s.mix = 0.5;
  const Frame mixed = run(input, s);
  for (std::size_t i = 0; i < input.pixels.size(); ++i)
    EXPECT_TRUE(samePixel(mixed.pixels[i], lerp(input.pixels[i], quantised.pixels[i], 0.5f))) << i;
}

TEST(ClassicPass, EffectsRunInTheirFixedOrder) {
  // Scanlines come before pixelation: each 2 x 2 block averages a darkened
  // and a plain row.
  Settings s;
  // Each block averages two rows at 0.5 and two at 1 to 0.75. In the opposite order the flat white
  // blocks would be darkened afterwards, leaving separate rows of 0.5 and 1.
  s.scanlines = 1;
  s.pixelSize = 2;
  const Frame out = run(flat(4, 4, grey(1)), s);
  for (const Pixel &p : out.pixels)
    EXPECT_EQ(p.r, 0.75f);
}

TEST(ClassicPass, CopyingFormLeavesTheSourceAlone) {
  const Frame source = test::texturedFrame(16, 12);
  const Frame history = test::texturedFrame(16, 12, 8);
  Settings s = everything();
  s.mix = 0.7;
  const Frame copy = processLegacy(source, &history, s, 2, 1, 1, {});
  // The source is checked against a freshly generated texture, which relies on the generator
  // giving the same pixels for the same arguments.
  EXPECT_TRUE(test::sameBits(source, test::texturedFrame(16, 12)));
  const FrameView view(history);
  EXPECT_TRUE(test::sameBits(copy, run(source, s, &view, 2)));
  EXPECT_TRUE(
      test::sameBits(processLegacy(source, nullptr, s, 2, 1, 1, {}), run(source, s, nullptr, 2)));
}

TEST(ClassicPass, NonFiniteValuesAreSurvived) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Frame input = test::texturedFrame(21, 13);
  // The last entry is finite, but dividing 3e38 by an alpha of 1e-7 overflows a float to infinity,
  // so non-finite values also arise inside the pass.
  const Pixel odd[] = {{nan, 0.5f, 0.5f, 1},
                       {inf, 0.2f, 0.1f, 1},
                       {0.3f, 0.3f, 0.3f, nan},
                       {0.5f, 0.4f, -inf, inf},
                       {3e38f, 3e38f, 3e38f, 1e-7f}};
  // The odd pixels sit on diagonals, every fourth column with a start that shifts by row, so that
  // each row mixes them with ordinary neighbours and filters along either axis meet them.
  for (std::int32_t y = 0; y < input.height; ++y)
    for (std::int32_t x = y % 4; x < input.width; x += 4)
      input.at(x, y) = odd[(x + y) % 5];
  Settings s = everything();
  s.mix = 0.6;
  s.mosh = 1;
  const FrameView view(input);
  const Frame history = input;
  const FrameView historyView(history);
  // Only the pixel count is asserted, as the colours derived from such input have no agreed value;
  // the test is that the pass finishes.
  EXPECT_EQ(run(input, s, &historyView, 4, 0.5, 2).pixels.size(), input.pixels.size());
  // Non-finite amounts must not reach an integer conversion either.
  Settings odds;
  odds.rgb = std::numeric_limits<double>::quiet_NaN();
  odds.tear = 1;
  odds.wobble = std::numeric_limits<double>::quiet_NaN();
  odds.dither = std::numeric_limits<double>::infinity();
  odds.levels = 8;
  EXPECT_EQ(run(input, odds, nullptr, 1).pixels.size(), input.pixels.size());
}

TEST(ClassicThreads, OneThreadAndAllThreadsAgree) {
  // Large enough for the worker pool.
  const Frame input = test::texturedFrame(263, 141, 2);
  // The odd width leaves three pixels over after whole groups of four, so row remainders are
  // covered along with the split into jobs.
  const Frame history = test::texturedFrame(263, 141, 6);
  const FrameView view(history);
  Settings s = everything();
  s.mix = 0.8;
  const Frame one = test::onOneThread([&] { return run(input, s, &view, 5, 1, 0.75); });
  const Frame many = run(input, s, &view, 5, 1, 0.75);
  EXPECT_TRUE(test::sameBits(one, many));
  // Guards against a pass that did nothing, for which the two thread counts would agree trivially.
  EXPECT_FALSE(test::sameBits(one, input));
}

} // namespace
} // namespace zarvik
