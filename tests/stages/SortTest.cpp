/*
 * Exercises the pixel-sorting stage from its parts up to whole frames. The path, plan and key
 * functions are called alone against hand-worked answers, and the packed-key run sort is held
 * against std::stable_sort. The frame tests start from fullSort, change the settings they need and
 * sort a frame in place. They then read the order back from the pixels, or compare the bits with
 * another route to the same result, such as an equivalent direction or a single thread. The
 * numbers in the tables follow from the stage's formulas, so a change to a formula means working
 * them out again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/FrameSeed.h"
#include "engine/RunSort.h"
#include "parallel/Parallel.h"
#include "stages/Sort.h"
#include "stages/SortPaths.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

using sorting::Family;
using sorting::Key;

// Opaque, so dividing by alpha changes nothing, and with three equal channels the red value alone
// identifies the pixel after a sort.
Pixel grey(float v) { return {v, v, v, 1}; }

// One pixel high, so a path along the row is the whole frame and px[i] is the pixel at place i on
// it.
Frame rowFrame(const std::vector<Pixel> &px) {
  return test::makeFrame(std::int32_t(px.size()), 1,
                         [&](std::int32_t x, std::int32_t) { return px[std::size_t(x)]; });
}

// Red is enough to read an order back where the pixels are greys; tests with mixed colours compare
// another channel or whole pixels instead.
std::vector<float> reds(const Frame &f) {
  std::vector<float> out;
  for (const Pixel &p : f.pixels)
    out.push_back(p.r);
  return out;
}

// Sorts everything in [0, 1] along rows, ascending, unless a test says otherwise.
Settings fullSort() {
  // Key, direction, span and breaks keep the defaults of Settings, so a test that sets none of
  // them also depends on those defaults.
  Settings s;
  s.sort = 1;
  s.low = 0;
  s.high = 1;
  return s;
}

// Time comes after the two scales here but before them in sortFrame. The empty field makes a
// motion-aligned direction fall back to rows, and the empty callback leaves the sort without an
// abort check.
void sorted(Frame &f, const Settings &s, double sx = 1, double sy = 1, double time = 0,
            const MotionField &field = {}) {
  sortFrame(f, s, field, time, sx, sy, {});
}

// Step from one pixel of a path to the next; sine curves may jump rows.
struct Step {
  // In pixels per place on the path: dy of 1 goes to the next higher row index, -1 to the next
  // lower.
  int dx, dy;
};
Step stepOf(Family family) {
  switch (family) {
  case Family::Columns:
    return {0, 1};
  case Family::Rising:
    return {1, 1};
  case Family::Falling:
    return {1, -1};
  // Also serves Curves, for which the caller compares dx alone: a wrap at the frame's edge can
  // change the row by nearly the whole height.
  default:
    return {1, 0};
  }
}

TEST(SortPaths, EveryFamilyCoversEachPixelOnceWithItsStep) {
  // Wide, tall, square and one-pixel-thin frames, so that diagonals are cut short by either pair
  // of edges and some paths hold a single pixel.
  struct Size {
    std::int32_t w, h;
  } sizes[] = {{1, 1}, {4, 4}, {5, 3}, {3, 5}, {7, 2}, {2, 7}, {6, 6}, {1, 5}, {5, 1}};
  const Family families[] = {Family::Rows, Family::Columns, Family::Rising, Family::Falling,
                             Family::Curves};
  for (const Size &size : sizes) {
    for (Family family : families) {
      // The offsets stay empty except for Curves, which needs one for each column before collect
      // is called.
      sorting::PathSet paths{family, size.w, size.h, {}};
      if (family == Family::Curves)
        paths.offsets = sorting::curveOffsets(size.w, size.h, 5, 3, 1, 1);
      SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " family " << int(family));
      std::vector<int> seen(std::size_t(size.w * size.h), 0);
      std::vector<std::int32_t> path;
      for (std::int32_t p = 0; p < paths.count(); ++p) {
        // The vector is reused, so collect has to replace its contents: indices left from the
        // previous path would be counted twice in seen.
        paths.collect(p, path);
        ASSERT_FALSE(path.empty());
        for (std::size_t i = 0; i < path.size(); ++i) {
          // The bounds are asserted rather than expected because the index is used on seen right
          // below; a bad one must end the test first.
          ASSERT_GE(path[i], 0);
          ASSERT_LT(path[i], size.w * size.h);
          ++seen[std::size_t(path[i])];
          if (family == Family::Curves) {
            // Place i on a curve is column i, and its row is the path's number moved by that
            // column's offset, modulo the height: on a frame 4 high, path 3 with offset 2 runs
            // through row 1.
            EXPECT_EQ(path[i] / size.w, (p + paths.offsets[i]) % size.h);
          }
          if (i == 0) continue;
          // A path index is y * w + x: in a frame 5 wide, index 7 is column 2 of row 1.
          const std::int32_t x0 = path[i - 1] % size.w, y0 = path[i - 1] / size.w;
          const std::int32_t x1 = path[i] % size.w, y1 = path[i] / size.w;
          const Step expected = stepOf(family);
          EXPECT_EQ(x1 - x0, expected.dx);
          if (family != Family::Curves) {
            EXPECT_EQ(y1 - y0, expected.dy);
          }
        }
      }
      // A count of 0 would be a pixel the sort never visits, a count of 2 a pixel written by two
      // paths.
      for (int n : seen)
        EXPECT_EQ(n, 1);
    }
  }
}

TEST(SortPaths, CurvesWrapVerticallyAndFlattenWithoutAmplitude) {
  // The time of 7 shows that the phase of the sine has no effect once the amplitude is 0.
  const auto flat = sorting::curveOffsets(9, 4, 0, 7, 1, 1);
  for (std::int32_t o : flat)
    EXPECT_EQ(o, 0);
  // A huge amplitude still gives rows inside the frame.
  for (std::int32_t o : sorting::curveOffsets(9, 4, 1e30, 2, 1, 1)) {
    // A shift of up to 1e30 rows is far outside std::int32_t, so the wrap into 0 to 3 has to
    // happen before the conversion to an integer.
    EXPECT_GE(o, 0);
    EXPECT_LT(o, 4);
  }
  // Column 0 at time 0 with amplitude 24 at half height: sin(0) = 0; column
  // 37 at scale 0.5: sin(37 / 24) x 12 = 11.99..., 12 rows, 12 mod 5 = 2.
  const auto curved = sorting::curveOffsets(40, 5, 24, 0, 0.5, 0.5);
  EXPECT_EQ(curved[0], 0);
  EXPECT_EQ(curved[37], 2);
}

// Directions come in pairs, half the number choosing the family and an odd number meaning
// descending: 5 / 2 = 2 is Rising, and 5 is odd. Numbers out of range take the nearest family but
// keep their own parity: 40 is Motion ascending, where clamping it to 11 first would make it
// descending, and -1 is Rows descending, where clamping to 0 would make it ascending.
TEST(SortPlan, DirectionSelectsFamilyAndOrder) {
  struct Case {
    std::int32_t direction;
    Family family;
    bool descending;
  } cases[] = {
      {0, Family::Rows, false},    {1, Family::Rows, true},     {2, Family::Columns, false},
      {5, Family::Rising, true},   {6, Family::Falling, false}, {9, Family::Curves, true},
      {10, Family::Motion, false}, {11, Family::Motion, true},  {40, Family::Motion, false},
      {-1, Family::Rows, true},    {-6, Family::Rows, false},   {-7, Family::Rows, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.direction);
    EXPECT_EQ(sorting::directionFamily(c.direction), c.family);
    EXPECT_EQ(sorting::descending(c.direction), c.descending);
  }
}

// The vectors are added up and the sum picks the family: (3, 1) + (2, 0) = (5, 1) is mainly
// sideways and gives Rows, (1, -7) gives Columns. Where both parts are of similar size the signs
// decide, equal ones giving Rising and opposite ones Falling. In the cancelling case only (0, 0.5)
// is left, hence Columns; a sum at or near zero gives Rows.
TEST(SortPlan, MotionResolvesFromSummedVectors) {
  auto field = [](std::vector<Vector> v) {
    MotionField f;
    // One row of blocks with one column per vector, so columns times rows matches the length of
    // the list.
    f.columns = std::int32_t(v.size());
    f.rows = 1;
    f.vectors = std::move(v);
    return f;
  };
  struct Case {
    const char *name;
    MotionField field;
    Family family;
  } cases[] = {
      {"empty", MotionField{}, Family::Rows},
      {"still", field({{0, 0, 1}, {0, 0, 1}}), Family::Rows},
      {"tiny", field({{0.0002f, 0.0004f, 1}}), Family::Rows},
      {"sideways", field({{3, 1, 1}, {2, 0, 1}}), Family::Rows},
      {"vertical", field({{0, -4, 1}, {1, -3, 1}}), Family::Columns},
      {"same signs", field({{2, 2, 1}, {1, 1, 1}}), Family::Rising},
      {"both negative", field({{-2, -3, 1}}), Family::Rising},
      {"opposite signs", field({{-2, 3, 1}}), Family::Falling},
      {"cancelling", field({{4, 0, 1}, {-4, 0, 1}, {0, 0.5f, 1}}), Family::Columns},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorting::resolveMotion(c.field), c.family);
  }
}

// The pair is put in order first, 0.1 and 0.9, and then both move by 0.5 x sin(2 pi x time / 24).
// Frame 6 is the peak, giving 0.6 and 1.4, frame 18 the trough, giving -0.4 and 0.4, and frame 30
// repeats frame 6.
TEST(SortPlan, ThresholdsIgnoreOrderAndDriftOncePer24Frames) {
  Settings s;
  s.low = 0.9;
  s.high = 0.1;
  s.thresholdDrift = 0.5;
  s.thresholdSpeed = 1;
  struct Case {
    double time, lo, hi;
  } cases[] = {{0, 0.1, 0.9}, {6, 0.6, 1.4}, {12, 0.1, 0.9}, {18, -0.4, 0.4}, {30, 0.6, 1.4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time);
    const auto t = sorting::thresholds(s, c.time);
    // A tolerance is needed because the sine of half a turn, at frame 12, comes out as a tiny
    // number and not exactly 0.
    EXPECT_NEAR(t.lo, c.lo, 1e-12);
    EXPECT_NEAR(t.hi, c.hi, 1e-12);
  }
}

// Colours are divided by alpha before the key is taken, so red 0.25 at alpha 0.5 has the key 0.5.
// Hue is a fraction of a full turn, blue being 2/3. Zero alpha, a colour that is not finite, and a
// spread that overflows float, such as 3e38 - (-3e38), all give 0, so that no NaN or infinity
// reaches the sort as a key.
TEST(SortKeys, HueSaturationAndChannelsOfUnpremultipliedColour) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char *name;
    Pixel p;
    Key key;
    float expected;
  } cases[] = {
      {"grey hue", {0.4f, 0.4f, 0.4f, 1}, Key::Hue, 0},
      {"red hue", {1, 0, 0, 1}, Key::Hue, 0},
      {"yellow hue", {1, 1, 0, 1}, Key::Hue, 1.0f / 6},
      {"green hue", {0, 1, 0, 1}, Key::Hue, 1.0f / 3},
      {"blue hue", {0, 0, 1, 1}, Key::Hue, 2.0f / 3},
      {"magenta hue", {1, 0, 1, 1}, Key::Hue, 5.0f / 6},
      {"premultiplied blue hue", {0, 0, 0.5f, 0.5f}, Key::Hue, 2.0f / 3},
      {"saturation", {1, 0.5f, 0.5f, 1}, Key::Saturation, 0.5f},
      {"premultiplied saturation", {0.5f, 0.25f, 0.25f, 0.5f}, Key::Saturation, 0.5f},
      {"black saturation", {0, 0, 0, 1}, Key::Saturation, 0},
      {"red", {0.25f, 0.1f, 0.2f, 0.5f}, Key::Red, 0.5f},
      {"green", {0.25f, 0.1f, 0.2f, 0.5f}, Key::Green, 0.2f},
      {"blue", {0.25f, 0.1f, 0.2f, 0.5f}, Key::Blue, 0.4f},
      {"luminance", {0.25f, 0.25f, 0.25f, 0.5f}, Key::Luminance, 0.5f},
      {"transparent", {0.3f, 0.2f, 0.1f, 0}, Key::Red, 0},
      {"infinite", {inf, 0, 0, 1}, Key::Red, 0},
      {"nan luminance", {nan, 0.5f, 0.5f, 1}, Key::Luminance, 0},
      {"nan hue", {0.5f, nan, 0.5f, 1}, Key::Hue, 0},
      {"overflowing hue", {3e38f, -3e38f, 0, 1}, Key::Hue, 0},
      {"overflowing saturation", {3e38f, -3e38f, 0, 1}, Key::Saturation, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(sorting::keyOf(c.p, c.key), c.expected);
  }
  // Numbers outside the list fall back to Luminance, unlike directions, which go to the nearest
  // family.
  EXPECT_EQ(sorting::sortKey(0), Key::Luminance);
  EXPECT_EQ(sorting::sortKey(9), Key::Luminance);
  EXPECT_EQ(sorting::sortKey(-1), Key::Luminance);
}

// Ascending, the two reds of 0.3 come first with greens 0.2 and 0.4 in their old order. Descending
// must keep equal keys in place order too: greens 0.1, 0.3, 0.2, 0.4, where simply reversing the
// ascending result would give 0.3, 0.1, 0.4, 0.2.
TEST(SortFrame, OrdersRunsStablyInBothDirections) {
  // Red is the key; green tells equal keys apart.
  const std::vector<Pixel> row = {
      {0.5f, 0.1f, 0, 1}, {0.3f, 0.2f, 0, 1}, {0.5f, 0.3f, 0, 1}, {0.3f, 0.4f, 0, 1}};
  struct Case {
    std::int32_t direction;
    std::vector<float> greens;
  } cases[] = {{0, {0.2f, 0.4f, 0.1f, 0.3f}}, {1, {0.1f, 0.3f, 0.2f, 0.4f}}};
  for (const Case &c : cases) {
    Frame f = rowFrame(row);
    Settings s = fullSort();
    s.sortKey = 3;
    s.direction = c.direction;
    sorted(f, s);
    for (std::size_t i = 0; i < row.size(); ++i)
      EXPECT_EQ(f.pixels[i].g, c.greens[i]) << i;
  }
}

// The packed-key sort against std::stable_sort by key: runs short and long
// (insertion, bucket and radix paths), keys from a handful of values
// (negative, both zeros, tiny, large, so that every key byte differs
// somewhere), spread wide, close together like the luminances of one run, a
// dense cluster with one outlier (buckets too full for insertion) or all
// equal, in both directions.
TEST(SortRun, EqualsStableSortOnRunsWithManyEqualKeys) {
  // -0.0f and 0.0f differ in bits but compare equal, so the two must stay in place order; a key
  // ordered by its raw sign bit would put every -0.0f first.
  const std::vector<float> few = {-3.5f, -0.0f, 0.0f, 1e-30f, 0.25f, 0.25000003f, 7.0f, 3e30f};
  enum class Keys { Few, Spread, Close, Cluster, Equal };
  struct Case {
    std::int32_t length;
    Keys keys;
  } cases[] = {{1, Keys::Few},       {2, Keys::Few},        {47, Keys::Few},    {48, Keys::Few},
               {49, Keys::Few},      {128, Keys::Few},      {280, Keys::Few},   {4096, Keys::Few},
               {300, Keys::Spread},  {5000, Keys::Spread},  {128, Keys::Close}, {1000, Keys::Close},
               {128, Keys::Cluster}, {3000, Keys::Cluster}, {200, Keys::Equal}};
  const char *names[] = {"few", "spread", "close", "cluster", "equal"};
  // A fixed start gives the same runs on each execution, so a failure can be repeated.
  std::uint32_t state = 12345;
  const auto next = [&] { return state = hash32(state + 0x9e3779b9u); };
  const auto keyOf = [&](Keys k, std::int32_t i) {
    switch (k) {
    case Keys::Spread:
      // A value from -0.5 to 0.5 times a power of two from 2^-30 to 2^29, so both signs and many
      // exponents meet in one run.
      return (toUnit(next()) - 0.5f) * std::ldexp(1.0f, int(next() % 60) - 30);
    case Keys::Close:
      return 0.45f + 0.1f * toUnit(next());
    case Keys::Cluster:
      // Place 7 stretches the key range to about 0.6 while all the other keys lie within 0.000063
      // of each other.
      return i == 7 ? 0.9f : 0.3f + 1e-6f * float(next() % 64);
    case Keys::Equal:
      return 0.5f;
    default:
      return few[next() % few.size()];
    }
  };
  for (const Case &c : cases)
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.length << " " << names[int(c.keys)]
                                      << (descending ? " descending" : " ascending"));
      // Red holds the key, green the place, so the order shows in the pixels.
      std::vector<Pixel> run(std::size_t(c.length));
      for (std::int32_t i = 0; i < c.length; ++i)
        run[std::size_t(i)] = {keyOf(c.keys, i), float(i), 0, 1};
      std::vector<Pixel> want = run;
      // Descending uses > and not a reversed ascending sort, which would also turn round the equal
      // keys.
      std::stable_sort(want.begin(), want.end(), [&](const Pixel &a, const Pixel &b) {
        return descending ? a.r > b.r : a.r < b.r;
      });
      RunBuffers buf;
      buf.reserve(c.length);
      // The key is read from the same pixels that the sort overwrites, so sortRun must have read a
      // key before anything is written to its place.
      sortRun(
          c.length, [&](std::int32_t i) -> Pixel & { return run[std::size_t(i)]; },
          [&](std::int32_t i) { return run[std::size_t(i)].r; }, descending, 1.0f, buf);
      for (std::int32_t i = 0; i < c.length; ++i) {
        // Comparing bytes tells -0.0f from 0.0f, which == would not, and green shows which of
        // several equal keys landed here.
        ASSERT_EQ(std::memcmp(&run[std::size_t(i)], &want[std::size_t(i)], sizeof(Pixel)), 0)
            << "place " << i;
      }
    }
}

TEST(SortFrame, BlendsTowardsTheSortedRun) {
  Frame f = rowFrame({grey(0.5f), grey(0.3f), grey(0.4f)});
  Settings s = fullSort();
  sorted(f, s);
  EXPECT_EQ(reds(f), (std::vector<float>{0.3f, 0.4f, 0.5f}));

  Frame half = rowFrame({grey(0.5f), grey(0.3f), grey(0.4f)});
  s.sort = 0.5;
  sorted(half, s);
  // Half way between the old and the sorted pixel at each place: (0.5 + 0.3) / 2, (0.3 + 0.4) / 2
  // and (0.4 + 0.5) / 2.
  const float expected[] = {0.4f, 0.35f, 0.45f};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_FLOAT_EQ(half.pixels[i].r, expected[i]) << i;
}

TEST(SortFrame, RunsStopAtIneligiblePixelsAndTheLimit) {
  const std::vector<Pixel> falling = {grey(0.9f), grey(0.8f), grey(0.7f), grey(0.6f), grey(0.5f)};
  // Exactly the luminances of the end pixels: both ends are inclusive.
  const double lo = luma(grey(0.6f)), hi = luma(grey(0.8f));
  struct Case {
    const char *name;
    std::vector<Pixel> row;
    std::int32_t span;
    double scaleX;
    double low, high;
    std::vector<float> expected;
  } cases[] = {
      {"span 4 at half scale", falling, 4, 0.5, 0, 1, {0.8f, 0.9f, 0.6f, 0.7f, 0.5f}},
      {"limit cut to the frame", falling, 128, 1, 0, 1, {0.5f, 0.6f, 0.7f, 0.8f, 0.9f}},
      {"span 3", falling, 3, 1, 0, 1, {0.7f, 0.8f, 0.9f, 0.5f, 0.6f}},
      {"thresholds inclusive", falling, 128, 1, lo, hi, {0.9f, 0.6f, 0.7f, 0.8f, 0.5f}},
      {"thresholds swapped", falling, 128, 1, hi, lo, {0.9f, 0.6f, 0.7f, 0.8f, 0.5f}},
      {"transparent pixel",
       {grey(0.5f), grey(0.3f), {0.9f, 0.9f, 0.9f, 0}, grey(0.2f), grey(0.1f)},
       128,
       1,
       0,
       1,
       {0.3f, 0.5f, 0.9f, 0.1f, 0.2f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = rowFrame(c.row);
    Settings s = fullSort();
    s.span = c.span;
    s.low = c.low;
    s.high = c.high;
    sorted(f, s, c.scaleX, 1);
    EXPECT_EQ(reds(f), c.expected);
  }
}

TEST(SortFrame, ColumnsTakeTheVerticalScaleForTheLimit) {
  const float column[] = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f};
  Frame f = test::makeFrame(1, 5, [&](std::int32_t, std::int32_t y) { return grey(column[y]); });
  Settings s = fullSort();
  s.direction = 2;
  s.span = 4;
  // 4 x 0.5 = 2 pixels per run. Taking the horizontal scale by mistake would give 4 x 0.25 = 1,
  // and nothing would move.
  sorted(f, s, 0.25, 0.5);
  EXPECT_EQ(reds(f), (std::vector<float>{0.8f, 0.9f, 0.6f, 0.7f, 0.5f}));
}

TEST(SortFrame, DriftMovesTheThresholdsWithTime) {
  // Luminances 1.3 and 1.25 lie inside the thresholds only at the drift's peak.
  Settings s = fullSort();
  // At frame 6 the range is 1.2 to 1.4 and holds both pixels; at 0 and 12 it is 0.7 to 0.9, at 18
  // it is 0.2 to 0.4, and the row stays as it was.
  s.low = 0.7;
  s.high = 0.9;
  s.thresholdDrift = 0.5;
  s.thresholdSpeed = 1;
  struct Case {
    double time;
    std::vector<float> expected;
  } cases[] = {{0, {1.3f, 1.25f}}, {6, {1.25f, 1.3f}}, {12, {1.3f, 1.25f}}, {18, {1.3f, 1.25f}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time);
    Frame f = rowFrame({grey(1.3f), grey(1.25f)});
    sorted(f, s, 1, 1, c.time);
    EXPECT_EQ(reds(f), c.expected);
  }
}

TEST(SortFrame, BreaksFollowTheSeededPattern) {
  const Frame input = test::texturedFrame(23, 9);
  Settings s = fullSort();

  Frame none = input;
  sorted(none, s);
  // With a break at every pixel no run is longer than one, so the frame must come back bit for
  // bit.
  s.sortBreak = 1;
  Frame all = input;
  sorted(all, s);
  EXPECT_TRUE(test::sameBits(all, input));

  // Breaks at 0 equal no break at all.
  Settings zero = s;
  zero.sortBreak = 0;
  Frame unbroken = input;
  sorted(unbroken, zero);
  EXPECT_TRUE(test::sameBits(unbroken, none));

  // At 0.4 the break pixels stay put and every stretch between them is
  // ascending in luminance.
  s.sortBreak = 0.4;
  s.seed = 77;
  s.hold = 3;
  const double time = 5;
  Frame broken = input;
  sorted(broken, s, 1, 1, time);
  // Taken after seed and hold are set, since the pattern below has to be drawn from the same seed
  // as the one used inside the sort.
  const std::uint32_t seed = frameSeed(s, time);
  int breaks = 0;
  for (std::int32_t y = 0; y < input.height; ++y) {
    float previous = -1;
    for (std::int32_t x = 0; x < input.width; ++x) {
      // Repeats the stage's own draw: row before column, and the same last argument. A change to
      // either there has to be made here as well.
      const bool isBreak = toUnit(cellHash(seed, std::uint32_t(y), std::uint32_t(x), 0x57)) < 0.4f;
      if (isBreak) {
        ++breaks;
        EXPECT_TRUE(std::memcmp(&broken.at(x, y), &input.at(x, y), sizeof(Pixel)) == 0);
        // The next stretch is a new run and may start darker than the last one ended; -1 lies
        // below any luminance expected here.
        previous = -1;
        continue;
      }
      const float l = luma(broken.at(x, y));
      EXPECT_GE(l, previous) << x << "," << y;
      previous = l;
    }
  }
  // Guards the loop above: without a single break, its comparison with the input would never have
  // run.
  EXPECT_GT(breaks, 0);
  EXPECT_FALSE(test::sameBits(broken, input));
}

TEST(SortFrame, CurvesAndMotionFallBackToRows) {
  const Frame input = test::texturedFrame(31, 17);
  Settings s = fullSort();
  Frame rows = input;
  sorted(rows, s);

  // Ascending curves with amplitude 0 have an offset of 0 in each column, so path p is simply row
  // p, whatever the time.
  s.direction = 8;
  s.curve = 0;
  Frame flatCurve = input;
  sorted(flatCurve, s, 1, 1, 9);
  EXPECT_TRUE(test::sameBits(flatCurve, rows));

  // Motion-aligned ascending without any vectors resolves to Rows.
  s.direction = 10;
  Frame noField = input;
  sorted(noField, s);
  EXPECT_TRUE(test::sameBits(noField, rows));
}

// Rows are read in place four pixels at a time, flat curves through the
// path's index list one pixel at a time: both give the same pixels over a
// dense mix of values, every tail length, thresholds beyond the float range,
// between floats, and on or just past the luminances of two of the pixels,
// with and without breaks.
TEST(SortLanes, RowsInPlaceGiveTheBitsOfTheIndexedPath) {
  struct Case {
    const char *what;
    double low, high; // used when past is negative
    double past;      // else the thresholds: two pixels' luminances moved inwards by past
    double sortBreak, sort;
    std::int32_t key;
    bool descending; // so that the darkest pixel of a run moves too
  } cases[] = {
      {"beyond the float range", -1e300, 1e300, -1, 0, 1, 0, false},
      {"just inside the float range", -3.4028234e38, 3.4028235e38, -1, 0, 1, 0, true},
      {"between floats, partial blend", 0.7, 0.9, -1, 0, 0.45, 0, false},
      {"on pixels' luminances", 0, 0, 0, 0, 1, 0, true},
      {"just past pixels' luminances", 0, 0, 1e-12, 0, 1, 0, true},
      {"breaks, hue key", -1, 2, -1, 0.3, 0.8, 1, false},
  };
  // Below, at and just above multiples of four; 64 and 203 also exceed the span of 40, so the run
  // limit cuts rows too.
  const std::int32_t widths[] = {1, 3, 4, 5, 8, 11, 64, 203};
  for (const Case &c : cases)
    for (std::int32_t w : widths) {
      SCOPED_TRACE(testing::Message() << c.what << ", width " << w);
      const Frame in = test::mixedFrame(w, 12, std::uint32_t(w) + 5);
      Settings s = fullSort();
      s.low = c.low;
      s.high = c.high;
      if (c.past >= 0) {
        // Row 0 holds ordinary opaque pixels.
        const double a = luma(in.at(0, 0)), b = luma(in.at(w - 1, 0));
        // 1e-12 is far smaller than the step between floats near 0.5, about 6e-8, so thresholds
        // rounded to float would fall back onto the luminances and let in both pixels. At width 1
        // the two thresholds cross, which is harmless as their order is ignored.
        s.low = std::min(a, b) + c.past;
        s.high = std::max(a, b) - c.past;
      }
      s.sortBreak = c.sortBreak;
      s.sort = c.sort;
      s.sortKey = c.key;
      s.span = 40;
      s.direction = c.descending ? 1 : 0;
      Frame rows = in, indexed = in;
      sorted(rows, s, 1, 1, 9);
      // Moves 0 to 8 and 1 to 9: from rows to curves, with the sorting order kept.
      s.direction += 8;
      s.curve = 0;
      sorted(indexed, s, 1, 1, 9);
      EXPECT_EQ(test::differentPixels(rows, indexed), 0) << "pixels made differently";
    }
}

TEST(SortFrame, MotionAlignedFollowsTheField) {
  const Frame input = test::texturedFrame(24, 20);
  MotionField vertical;
  vertical.columns = 2;
  vertical.rows = 1;
  vertical.blockWidth = vertical.blockHeight = 16;
  // The sum (1, 7) is mainly vertical, so direction 11 has to act as 3, columns descending. The
  // diagonal field sums to (3, -3), opposite signs, so 10 acts as 6, falling ascending.
  vertical.vectors = {{0, 3, 1}, {1, 4, 1}};
  MotionField diagonal = vertical;
  diagonal.vectors = {{2, -2, 1}, {1, -1, 1}};

  struct Case {
    const char *name;
    const MotionField &field;
    std::int32_t direction;
    std::int32_t equivalent;
  } cases[] = {{"vertical", vertical, 11, 3}, {"falling", diagonal, 10, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = fullSort();
    s.direction = c.direction;
    Frame aligned = input;
    sorted(aligned, s, 1, 1, 0, c.field);
    s.direction = c.equivalent;
    Frame expected = input;
    sorted(expected, s);
    EXPECT_TRUE(test::sameBits(aligned, expected));
    EXPECT_FALSE(test::sameBits(aligned, input));
  }
}

// A colour that is not finite, or not once un-premultiplied, has the
// luminance key 0 however finite its luminance, and sorts with the zeros in
// its place order.
TEST(SortFrame, ColoursThatAreNotFiniteTakeLuminanceKeyZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Pixel opaqueInf = {inf, 0.2f, 0.1f, 1}, opaqueNan = {nan, 0.5f, 0.5f, 1};
  const Pixel huge = {3e38f, 0, 0, 0.5f}; // finite luminance, red overflows straight
  const Pixel zero = grey(0), low = grey(0.1f), mid = grey(0.3f), high = grey(0.5f);
  Frame f = rowFrame({high, opaqueInf, mid, huge, zero, opaqueNan, low});
  Settings s = fullSort();
  // Wide enough on both sides that the thresholds keep no finite luminance out: -1 is below the
  // zeros and 1e39 above the largest float.
  s.low = -1;
  s.high = 1e39;
  sorted(f, s);
  const Pixel want[] = {opaqueInf, huge, zero, opaqueNan, low, mid, high};
  // Compared as bytes because a NaN is never equal to itself.
  for (std::size_t i = 0; i < std::size(want); ++i)
    EXPECT_EQ(std::memcmp(&f.pixels[i], &want[i], sizeof(Pixel)), 0) << i;
}

TEST(SortFrame, NonFinitePixelsNeverBreakTheSort) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Pixel odd[] = {{nan, 0.5f, 0.5f, 1},    {inf, 0.2f, 0.1f, 1},    {0.2f, -inf, 0.4f, 1},
                       {0.3f, 0.3f, 0.3f, nan}, {0.5f, 0.4f, 0.3f, inf}, {3e38f, -3e38f, 1, 1}};
  Frame input = test::texturedFrame(13, 11);
  for (std::int32_t y = 0; y < input.height; ++y)
    for (std::int32_t x = (y % 3); x < input.width; x += 3)
      input.at(x, y) = odd[(x + y) % 6];
  for (std::int32_t direction = 0; direction < 12; ++direction) {
    for (std::int32_t key = 0; key < 6; ++key) {
      Settings s = fullSort();
      s.low = -1e30;
      s.high = 1e30;
      s.direction = direction;
      s.sortKey = key;
      s.curve = 1e20;
      Frame f = input;
      sorted(f, s, 1, 1, 3);
      // Opaque finite pixels are only ever moved, never invented.
      int finite = 0;
      for (const Pixel &p : f.pixels)
        finite += std::isfinite(p.r) && std::isfinite(p.g);
      int before = 0;
      for (const Pixel &p : input.pixels)
        before += std::isfinite(p.r) && std::isfinite(p.g);
      // At full strength pixels are moved and not mixed, so the count of finite ones has to stay
      // the same; a NaN spreading into a neighbour would lower it.
      EXPECT_EQ(finite, before) << direction << " " << key;
    }
  }
}

TEST(SortThreads, OneThreadAndAllThreadsAgree) {
  // Large enough for the worker pool.
  const Frame input = test::texturedFrame(263, 141, 3);
  const MotionField field{1, 1, 263, 141, {{1, 2, 1}}};
  for (std::int32_t direction = 0; direction < 12; ++direction) {
    Settings s = fullSort();
    s.sort = 0.8;
    s.low = 0.2;
    s.high = 0.8;
    s.direction = direction;
    // Twelve directions over six keys, so each key is used with two of them.
    s.sortKey = direction % 6;
    s.sortBreak = 0.05;
    s.span = 40;
    Frame one = input, many = input;
    test::onOneThread([&] { sorted(one, s, 1, 1, 4, field); });
    sorted(many, s, 1, 1, 4, field);
    EXPECT_TRUE(test::sameBits(one, many)) << direction;
    // Without this, a sort that did nothing at all would pass the comparison of the two runs.
    EXPECT_FALSE(test::sameBits(one, input)) << direction;
  }
}

TEST(SortFrame, AbortStopsWithCancelled) {
  Frame f = test::texturedFrame(16, 16);
  Settings s = fullSort();
  // The callback asks for a stop at the first check, which has to surface as an exception and not
  // as a partly sorted frame returned normally.
  EXPECT_THROW(sortFrame(f, s, {}, 0, 1, 1, [] { return true; }), Cancelled);
}

} // namespace
} // namespace zarvik
