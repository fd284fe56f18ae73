// Golden digests of every facility and every look on a fixed synthetic clip.
// They pin the exact output bits, so that optimisations cannot change a
// result. Regenerate (only for an intended change of output) with
//   ZARVIK_PRINT_DIGESTS=1 build/tests/zarvik_engine_tests --gtest_filter='Digest*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/Pipeline.h"
#include "engine/Temporal.h"
#include "looks/Library.h"
#include "parallel/Parallel.h"
#include "tests/engine/Support.h"

using namespace zarvik;

namespace {

// Lies well inside the clip range 0 to 100 that render() passes on, so effects that look back find
// earlier frames.
constexpr double renderTime = 30;

// The golden clip's frame size: below the executor's serial threshold.
constexpr std::int32_t goldenWidth = 97, goldenHeight = 61;

// Frame t of the clip: texture that moves two pixels right per frame, with a
// semi-transparent band, so that motion, alpha and history all matter.
Frame clipFrame(double t, std::int32_t w = goldenWidth, std::int32_t h = goldenHeight) {
  // The cast drops any fraction of t, so a time between two frames shows the earlier one. At t =
  // 30 the shift is 60 pixels.
  const auto shift = std::int32_t(t) * 2;
  return test::makeFrame(w, h, [shift](std::int32_t x, std::int32_t y) {
    const std::int32_t sx = x - shift;
    const float n = toUnit(cellHash(11, std::uint32_t(sx), std::uint32_t(y), 5));
    // sx is negative left of the shifted origin, down to -60 at t = 30. Adding 400 keeps the
    // dividend positive, since integer division rounds towards zero and would make the box around
    // 0 twice as wide.
    const bool box = (((sx + 400) / 12) + (y / 10)) % 3 == 0;
    const float a = (y > 20 && y < 28) ? 0.5f : 1.0f;
    // Colour is multiplied by alpha, so rows 21 to 27 carry half the colour at alpha 0.5. Blue
    // reaches 1 on the last golden row, y = 60, and goes above 1 on taller frames.
    return Pixel{a * (0.5f * n + 0.3f), a * (box ? 0.9f : 0.2f), a * float(y) / 60.0f, a};
  });
}

// Runs the whole pipeline as a caller would: the plan names the earlier frames it needs, those are
// drawn and handed over as history, and the digest of the processed frame is returned. Identical
// settings and size must give the same value on each call.
std::uint64_t render(const Settings &s, std::int32_t w = goldenWidth,
                     std::int32_t h = goldenHeight) {
  const TemporalPlan plan = temporalPlan(s, renderTime, 0, 100);
  std::vector<Frame> frames;
  frames.reserve(plan.historyTimes.size());
  Inputs inputs;
  inputs.first = 0;
  inputs.last = 100;
  for (double t : plan.historyTimes)
    frames.push_back(clipFrame(t, w, h));
  // Views are taken in a second loop, once the frames vector has stopped growing, so that they
  // refer to frames that no longer move. The vector has to outlive the process() call below.
  for (std::size_t i = 0; i < frames.size(); ++i)
    inputs.history.push_back({plan.historyTimes[i], FrameView(frames[i])});
  // Mask alpha rises from 0 at the left edge to 1 at the right, 0.5 at x = 48 of 97, so a
  // selection by mask shows partial strengths. The divisor requires a width above 1.
  Frame mask = test::makeFrame(w, h, [w](std::int32_t x, std::int32_t) {
    return Pixel{0, 0, 0, float(x) / float(w - 1)};
  });
  inputs.mask = &mask;
  return test::digest(process(clipFrame(renderTime, w, h), inputs, s, renderTime, 1, 1, {}));
}

struct Case {
  std::string name;
  std::function<void(Settings &)> edit;
};

// Each facility alone at a typical strength, a few modes, every look.
std::vector<Case> cases() {
  // Position matters: results are matched to the golden values by index, so a case inserted in the
  // middle shifts the values of those after it.
  std::vector<Case> list = {
      {"cadence hold", [](Settings &s) { s.cadence = 1; }},
      {"cadence reverse rates",
       [](Settings &s) {
         s.cadence = 0.7;
         s.cadenceMode = 2;
         s.redRate = 3;
       }},
      {"datamosh", [](Settings &s) { s.mosh = 0.6; }},
      {"motion datamosh", [](Settings &s) { s.motionMosh = 0.8; }},
      {"freeze", [](Settings &s) { s.freeze = 0.6; }},
      {"delayed patches",
       [](Settings &s) {
         s.freeze = 0.6;
         s.freezeMode = 1;
       }},
      {"echoes",
       [](Settings &s) {
         s.feedback = 0.8;
         s.feedbackRotate = 5;
       }},
      {"sort rows", [](Settings &s) { s.sort = 0.8; }},
      {"sort columns hue",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 3;
         s.sortKey = 1;
         s.sortBreak = 0.05;
       }},
      {"sort diagonal",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 6;
       }},
      {"sort curved",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 9;
         s.thresholdDrift = 0.2;
       }},
      {"sort motion",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 10;
       }},
      {"melt", [](Settings &s) { s.melt = 0.5; }},
      {"curvature", [](Settings &s) { s.crtCurvature = 0.6; }},
      {"tearing", [](Settings &s) { s.tear = 0.7; }},
      {"wobble", [](Settings &s) { s.wobble = 0.5; }},
      {"sync loss",
       [](Settings &s) {
         s.signalLoss = 0.8;
         s.lineRepeat = 0.3;
         s.roll = 0.1;
       }},
      {"rgb split", [](Settings &s) { s.rgb = 6; }},
      {"bleed", [](Settings &s) { s.bleed = 0.5; }},
      {"scanlines", [](Settings &s) { s.scanlines = 0.5; }},
      {"noise", [](Settings &s) { s.noise = 0.3; }},
      {"dropouts", [](Settings &s) { s.dropout = 0.5; }},
      {"channel failures",
       [](Settings &s) {
         s.channelDrop = 0.7;
         s.block = 8;
       }},
      {"vignette", [](Settings &s) { s.crtVignette = 0.5; }},
      {"compression",
       [](Settings &s) {
         s.compression = 0.5;
         s.chromaBlocks = 0.5;
         s.ringing = 0.5;
         s.stale = 0.3;
       }},
      {"pixelation", [](Settings &s) { s.pixelSize = 6; }},
      {"quantisation",
       [](Settings &s) {
         s.levels = 8;
         s.dither = 0.8;
       }},
      {"selection ellipse mix",
       [](Settings &s) {
         s.noise = 0.5;
         s.selection = 5;
         s.mix = 0.7;
       }},
      {"selection mask",
       [](Settings &s) {
         s.tear = 0.5;
         s.selection = 4;
       }},
      {"viewer motion field", [](Settings &s) { s.debugMode = 2; }},
      {"viewer difference",
       [](Settings &s) {
         s.rgb = 4;
         s.debugMode = 3;
       }},
      {"stage order reversed",
       [](Settings &s) {
         // Three effects are switched on together because a changed order can only show where
         // several stages act on the same picture.
         s.sort = 0.6;
         s.pixelSize = 3;
         s.tear = 0.4;
         s.orderSort = 7;
         s.orderResolution = 0;
       }},
  };
  // Starts at 1, leaving out look 0. The lambda captures look by value because it runs after the
  // loop has ended, and it replaces the whole Settings object instead of editing single fields.
  for (int look = 1; look < lookCount; ++look)
    list.push_back(
        {std::string("look ") + presetName(look), [look](Settings &s) { s = preset(look); }});
  return list;
}

// The golden values, in the order of cases().
const std::vector<std::uint64_t> expected = {
#include "tests/engine/DigestValues.inc"
};

} // namespace

TEST(Digest, EveryFacilityAndLook) {
  // Only the variable's presence counts, so even an empty value selects printing. No golden value
  // is compared in that mode.
  const bool print = std::getenv("ZARVIK_PRINT_DIGESTS") != nullptr;
  const std::vector<Case> list = cases();
  if (!print) {
    // Protects the indexing of expected below. Printing skips it, so that values can be generated
    // after cases were added or removed.
    ASSERT_EQ(expected.size(), list.size());
  }
  const std::uint64_t untouched = test::digest(clipFrame(renderTime));
  // 0 stands for all threads and 1 for a single one. The cap lives for one pass of this loop, and
  // both passes are held to the same golden values.
  for (unsigned threads : {0u, 1u}) {
    const test::ThreadCap cap(threads);
    for (std::size_t i = 0; i < list.size(); ++i) {
      Settings s;
      list[i].edit(s);
      const std::uint64_t d = render(s);
      if (print) {
        // Prints on the first pass only, so each value appears once.
        if (threads == 0)
          std::printf("    0x%016llxull, // %s\n", static_cast<unsigned long long>(d),
                      list[i].name.c_str());
      } else {
        EXPECT_EQ(d, expected[i]) << list[i].name << " on "
                                  << (threads ? "1 thread" : "all threads");
        // A golden value alone would also accept a case that has no effect, so each result must
        // differ from the plain clip frame as well.
        EXPECT_NE(d, untouched) << list[i].name << " changed nothing";
      }
    }
  }
}

// The same cases on frames above the serial threshold, so that the pool's
// workers take part: one thread and all threads give the same bits.
TEST(Digest, SameOnOneThreadAndWithWorkers) {
  constexpr std::int32_t w = 256, h = 160;
  std::uint64_t workerShare = 0;
  for (const Case &c : cases()) {
    Settings s;
    c.edit(s);
    const std::uint64_t one = test::onOneThread([&] { return render(s, w, h); });
    // Read after the one-thread render, so that only chunks from the second render enter the
    // difference.
    const std::uint64_t before = workerChunks();
    EXPECT_EQ(render(s, w, h), one) << c.name;
    workerShare += workerChunks() - before;
  }
  // The share is summed over all cases, because the calling thread may finish a single short
  // render before a worker takes a chunk. With one thread there is no worker to expect.
  if (renderThreads() >= 2) { // the processors this process may use
    EXPECT_GT(workerShare, 0u) << "no worker ran a chunk";
  }
}
