/*
 * Runs the feedback echoes through their two steps: prepareEchoes matches the wanted times against
 * the history and gives each tap found a weight and a transform, then echoPass blends the weighted
 * average of those taps over a frame in place. The first tests pin down the numbers, the geometry
 * and the blending on frames simple enough to work out by hand. The last ones compare whole frames
 * bit for bit, between thread counts and between vector widths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Feedback.h"
#include "engine/Temporal.h"
#include "parallel/Parallel.h"
#include "tests/engine/Support.h"

using namespace zarvik;
using zarvik::test::makeFrame;
using zarvik::test::sameBits;

namespace {

Frame uniform(float v, std::int32_t w = 9, std::int32_t h = 9) {
  return makeFrame(w, h, [&](auto, auto) { return Pixel{v, v, v, 1}; });
}

// Red holds the column, green the row.
Frame coordinates(std::int32_t w, std::int32_t h) {
  // Both channels are linear ramps, so a sample taken between pixels returns its own position:
  // reading at column 2.5 gives red 2.5. The echoed colour therefore tells where the pass has
  // read.
  return makeFrame(w, h, [](std::int32_t x, std::int32_t y) {
    return Pixel{float(x), float(y), 0, 1};
  });
}

} // namespace

// Taps, weights and zooms; a missing tap keeps the others' numbers.
TEST(Feedback, TapWeightsAndZooms) {
  // The pixel values play no part here; the frame only gives every history entry a usable picture
  // of the right size.
  const Frame f = uniform(1);
  struct Case {
    const char *name;
    double decay;
    std::vector<double> present;
    // Tap n is expected to weigh decay^(n-1) and to zoom by 1.02^n. For tap 3 that is 0.65 * 0.65
    // = 0.4225 and 1.02^3 = 1.061208. With decay 0 the later taps stay in the list at weight 0.
    std::vector<double> taps, weights, zooms;
  } cases[] = {
      {"defaults", 0.65, {8, 6, 4}, {1, 2, 3}, {1, 0.65, 0.4225}, {1.02, 1.0404, 1.061208}},
      {"first tap missing", 0.65, {6, 4}, {2, 3}, {0.65, 0.4225}, {1.0404, 1.061208}},
      {"decay 0", 0, {8, 6, 4}, {1, 2, 3}, {1, 0, 0}, {1.02, 1.0404, 1.061208}},
      {"no history", 0.65, {}, {}, {}, {}},
  };
  for (const Case &c : cases) {
    Settings s;
    s.feedbackDecay = c.decay;
    std::vector<HistoryFrame> history;
    for (double t : c.present)
      history.push_back({t, FrameView(f)});
    // The times asked for are the same in every case and only the history varies. The fourth, 10,
    // is the render time and has no history entry, so no row expects a tap 4.
    const Echoes e = prepareEchoes(history, {8, 6, 4, 10}, s, 10, 9, 9, 1);
    // This has to stop the test on a mismatch, because the loop below indexes e.taps by the
    // expected count.
    ASSERT_EQ(e.taps.size(), c.taps.size()) << c.name;
    double sum = 0;
    for (std::size_t i = 0; i < c.taps.size(); ++i) {
      EXPECT_EQ(e.taps[i].tap, c.taps[i]) << c.name;
      EXPECT_NEAR(e.taps[i].weight, c.weights[i], 1e-12) << c.name;
      EXPECT_NEAR(e.taps[i].zoom, c.zooms[i], 1e-12) << c.name;
      sum += c.weights[i];
    }
    // The sum covers the taps found, not those asked for: with the first one missing it is 0.65 +
    // 0.4225 = 1.0725.
    EXPECT_NEAR(e.weightSum, sum, 1e-12) << c.name;
  }
}

// Where each output pixel reads from a coordinate picture, for the zoom,
// rotation and drift of one tap (9 x 9 frame, centre 4).
TEST(Feedback, TapGeometry) {
  const Frame hist = coordinates(9, 9);
  struct Case {
    const char *name;
    double zoom, rotate, dx, dy, scale;
    // Expected source column (r) and row (g) for output pixel x, y. At zoom 2, column 0 reads 4 -
    // 4 / 2 = 2. Turned by 90 degrees, the top left pixel reads column 0 of row 8. A drift of 2
    // makes column 5 read column 3, while column 1 would read -1 and is held at 0.
    float (*r)(int x, int y);
    float (*g)(int x, int y);
  } cases[] = {
      {"zoom 2", 100, 0, 0, 0, 1, [](int x, int) { return 4 + (x - 4) / 2.0f; },
       [](int, int y) { return 4 + (y - 4) / 2.0f; }},
      {"rotate 90", 0, 90, 0, 0, 1, [](int, int y) { return float(y); },
       [](int x, int) { return float(8 - x); }},
      {"drift right and down", 0, 0, 2, -1, 1, [](int x, int) { return float(std::max(x - 2, 0)); },
       [](int, int y) { return float(std::min(y + 1, 8)); }},
      {"drift at half scale", 0, 0, 4, 0, 0.5, [](int x, int) { return float(std::max(x - 2, 0)); },
       [](int, int y) { return float(y); }},
  };
  for (const Case &c : cases) {
    Settings s;
    // At the full amount the output is the echo alone, so nothing of the old picture mixes into
    // the coordinates.
    s.feedback = 1;
    s.feedbackZoom = c.zoom;
    s.feedbackRotate = c.rotate;
    s.feedbackX = c.dx;
    s.feedbackY = c.dy;
    const std::vector<HistoryFrame> history{{9, FrameView(hist)}};
    const Echoes e = prepareEchoes(history, {9}, s, 10, 9, 9, c.scale);
    // No expected coordinate is below 0, so a pixel that the pass leaves at -5 fails the
    // comparison.
    Frame work = uniform(-5);
    // The scale goes to both steps. Drift is given in full-resolution pixels: 4 at scale 0.5 moves
    // the picture by 2.
    echoPass(work, e, s, c.scale, {});
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        ASSERT_NEAR(work.at(x, y).r, c.r(x, y), 1e-5) << c.name << " at " << x << "," << y;
        ASSERT_NEAR(work.at(x, y).g, c.g(x, y), 1e-5) << c.name << " at " << x << "," << y;
      }
  }
}

// With no transform a single usable tap replaces the picture exactly,
// whatever its weight.
TEST(Feedback, SingleTapWithoutTransformIsExact) {
  const Frame hist = test::texturedFrame(40, 30, 3);
  const Frame current = test::texturedFrame(40, 30, 4);
  Settings s;
  s.feedback = 1;
  s.feedbackZoom = 0;
  s.feedbackDecay = 0.3;
  // The only history frame, at time 8, is tap 1 in the first list and tap 2 in the second, where
  // its weight is 0.3. Dividing by the weight sum, also 0.3, has to bring it back to exactly 1.
  for (std::vector<double> times : {std::vector<double>{8}, std::vector<double>{9, 8, 7}}) {
    const std::vector<HistoryFrame> history{{8, FrameView(hist)}};
    const Echoes e = prepareEchoes(history, times, s, 10, 40, 30, 1);
    Frame work = current;
    echoPass(work, e, s, 1, {});
    EXPECT_TRUE(sameBits(work, hist)) << times.size() << " taps";
  }
}

// The weighted average of the taps, blended over the picture by the amount.
TEST(Feedback, WeightedAverageAndAmount) {
  // With the newer frame at 1 and the older at 0, the averaged red is simply the newer tap's share
  // of the weights: 1 / (1 + 0.65), about 0.606. At amount 0.5 over black, half of that remains.
  const Frame newer = uniform(1), older = uniform(0);
  const std::vector<HistoryFrame> history{{8, FrameView(newer)}, {6, FrameView(older)}};
  struct Case {
    double amount, decay;
    float expected;
  } cases[] = {{1, 0.65, float(1 / 1.65)}, {0.5, 0.65, float(0.5 / 1.65)}, {1, 0, 1}, {0, 0.65, 0}};
  for (const Case &c : cases) {
    Settings s;
    s.feedback = c.amount;
    s.feedbackZoom = 0;
    s.feedbackDecay = c.decay;
    // Starting from alpha 0 under opaque taps, the blended alpha equals the amount itself, which
    // checks the blend separately from the weights.
    Frame work = makeFrame(9, 9, [](auto, auto) { return Pixel{0, 0, 0, 0}; });
    echoPass(work, prepareEchoes(history, {8, 6}, s, 10, 9, 9, 1), s, 1, {});
    EXPECT_NEAR(work.at(4, 4).r, c.expected, 1e-6) << c.amount << " " << c.decay;
    EXPECT_NEAR(work.at(4, 4).a, float(c.amount), 1e-6);
  }
}

// At the clip start every tap falls on the current frame: nothing changes.
TEST(Feedback, ClipStartChangesNothing) {
  const Frame f = uniform(1);
  Settings s;
  s.feedback = 1;
  const TemporalPlan plan = temporalPlan(s, 0, 0, 100);
  // The history does offer a frame at time 0, so a tap landing on the render time would find a
  // picture; the list must be empty all the same.
  const Echoes e = prepareEchoes({{0, FrameView(f)}}, plan.echoTimes, s, 0, 9, 9, 1);
  EXPECT_TRUE(e.taps.empty());
  const Frame current = uniform(0.25);
  Frame work = current;
  echoPass(work, e, s, 1, {});
  EXPECT_TRUE(sameBits(work, current));
}

TEST(Feedback, SameResultOnAnyThreadCountAndAborts) {
  const Frame a = test::texturedFrame(251, 163, 5), b = test::texturedFrame(251, 163, 6);
  const Frame current = test::texturedFrame(251, 163, 7);
  const std::vector<HistoryFrame> history{{8, FrameView(a)}, {4, FrameView(b)}};
  Settings s;
  s.feedback = 0.8;
  s.feedbackRotate = 7;
  s.feedbackX = 3;
  s.feedbackY = -2;
  auto render = [&] {
    Frame work = current;
    // Time 6 has no history frame, so the render also covers a gap between taps 1 and 3.
    echoPass(work, prepareEchoes(history, {8, 6, 4}, s, 10, 251, 163, 0.5), s, 0.5, {});
    return work;
  };
  const Frame serial = test::onOneThread(render);
  EXPECT_TRUE(sameBits(serial, render()));
  // Without this, a pass that did nothing would meet the thread comparison above.
  EXPECT_FALSE(sameBits(serial, current));
  Frame work = current;
  const Echoes echoes = prepareEchoes(history, {8}, s, 10, 251, 163, 1);
  EXPECT_THROW(echoPass(work, echoes, s, 1, [] { return true; }), Cancelled);
}

// Every vector loop gives the bits of the single-pixel loop: zoomed, rotated
// and drifted taps over histories of mixed pixel values (test::mixedFrame),
// at sizes that leave every tail length, with sample points on whole and
// fractional coordinates and past every edge.
TEST(FeedbackLanes, EveryLoopGivesTheBitsOfTheSinglePixelLoop) {
  struct Case {
    const char *what;
    double amount, decay, zoom, rotate, driftX, driftY;
    std::vector<double> times;
  } cases[] = {
      {"defaults, three taps", 0.8, 0.65, 2, 0, 0, 0, {8, 6, 4}},
      {"tunnel: zoom, turn and drift, four taps", 0.8, 0.65, 5, 3, 3, 0, {8, 6, 4, 2}},
      {"whole-pixel steps", 1, 0.5, 0, 0, 2, -3, {9, 7}},
      {"still taps, partly blended", 0.8, 0.65, 0, 0, 0, 0, {8, 6, 4}},
      {"still taps moved by whole and half rows", 1, 0.5, 0, 0, 0, -2.5, {9, 7, 5, 3}},
      {"shrinking, turned a quarter, drifted far", 0.3, 0.9, -60, 90, -40, 25, {8, 6, 4}},
      {"one tap at full weight", 1, 1, 1, -7, 0.5, 0.25, {9}},
  };
  // Width and height of each frame. Widths 1 and 3 are too narrow for even four lanes, and 203 is
  // 25 groups of eight with 3 pixels left over.
  const std::int32_t sizes[][2] = {{1, 1}, {3, 2}, {4, 5}, {7, 7}, {9, 4}, {17, 6}, {203, 31}};
  const simd::Width wide[] = {simd::Width::four, simd::Width::eight};
  for (const Case &c : cases) {
    Settings s;
    s.feedback = c.amount;
    s.feedbackDecay = c.decay;
    s.feedbackZoom = c.zoom;
    s.feedbackRotate = c.rotate;
    s.feedbackX = c.driftX;
    s.feedbackY = c.driftY;
    for (const auto &size : sizes) {
      const std::int32_t w = size[0], h = size[1];
      std::vector<Frame> frames;
      for (std::size_t k = 0; k < c.times.size(); ++k)
        frames.push_back(test::mixedFrame(w, h, std::uint32_t(k * 31 + std::size_t(w))));
      // The views don't own their pixels, so frames must outlive history; it is filled completely
      // before the first view is taken.
      std::vector<HistoryFrame> history;
      for (std::size_t k = 0; k < c.times.size(); ++k)
        history.push_back({c.times[k], FrameView(frames[k])});
      const Echoes e = prepareEchoes(history, c.times, s, 10, w, h, 1);
      // History seeds reach at most 3 * 31 + 203 = 296, so an offset of 1000 keeps the input from
      // sharing a seed with a tap.
      const Frame in = test::mixedFrame(w, h, std::uint32_t(h) + 1000);
      Frame expected = in;
      echoPass(expected, e, s, 1, {}, simd::Width::one);
      // If the reference equalled its input, the comparisons below would also pass for loops that
      // never write.
      EXPECT_GT(test::differentPixels(expected, in), 0) << c.what << ": the echoes change nothing";
      for (simd::Width width : wide) {
        // Widths that this machine can't run are skipped, so the number of comparisons depends on
        // where the test runs.
        if (!simd::runs(width)) continue;
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(w) + " x " + std::to_string(h) +
                     ", " + (width == simd::Width::four ? "four" : "eight") + " lanes");
        Frame out = in;
        echoPass(out, e, s, 1, {}, width);
        EXPECT_EQ(test::differentPixels(out, expected), 0) << "pixels made differently";
      }
    }
  }
}
