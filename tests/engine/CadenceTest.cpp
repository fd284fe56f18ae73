/*
 * Checks cadencePass, which builds a picture from separate red, green and blue source frames, on
 * small synthetic frames. The first test hands it the sources directly; the second gets them from
 * temporalPlan and findHistory, so planning, lookup and assembly are checked as one chain. The
 * last compares a one-thread render with a default one bit for bit and checks cancelling. The pass
 * changes its frame in place, so each call gets a fresh copy.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/Cadence.h"
#include "engine/History.h"
#include "engine/Temporal.h"
#include "parallel/Parallel.h"
#include "tests/engine/Support.h"

using namespace zarvik;
using zarvik::test::makeFrame;
using zarvik::test::sameBits;

namespace {

// The default size must agree with the 6 by 4 that the planned-frames test passes to findHistory,
// and must contain the pixels (2, 1) and (3, 2) read below.
Frame uniform(Pixel p, std::int32_t w = 6, std::int32_t h = 4) {
  return makeFrame(w, h, [&](auto, auto) { return p; });
}

} // namespace

// The red source gives red and coverage; green and blue are carried over
// straight and premultiplied by the red source's alpha.
TEST(Cadence, ChannelAssembly) {
  const Frame current = uniform({0.1f, 0.2f, 0.3f, 1});
  const Frame r = uniform({0.7f, 0.9f, 0.9f, 1}), g = uniform({0.9f, 0.6f, 0.9f, 1}),
              b = uniform({0.9f, 0.9f, 0.5f, 1});
  // Both are premultiplied: red 0.35 at alpha 0.5 is 0.7 straight, and green 0.15 at alpha 0.25 is
  // 0.6 straight.
  const Frame rHalf = uniform({0.35f, 0.1f, 0.1f, 0.5f}), gQuarter = uniform({0, 0.15f, 0, 0.25f});
  // gClear holds colour at zero alpha, which must come out as 0 and not as a division by zero. The
  // 9s in the small frame would stand out if it were read.
  const Frame gClear = uniform({0, 0.5f, 0, 0}), small = uniform({9, 9, 9, 1}, 3, 4);
  const FrameView vr(r), vg(g), vb(b), vrHalf(rHalf), vgQuarter(gQuarter), vgClear(gClear),
      vSmall(small);
  // For the half amount, full assembly gives (0.35, 0.6 * 0.5, 0.5 * 0.5, 0.5); halfway from the
  // current (0.1, 0.2, 0.3, 1) that is (0.225, 0.25, 0.275, 0.75).
  struct Case {
    const char *name;
    double amount;
    const FrameView *red, *green, *blue;
    Pixel expected;
  } cases[] = {
      {"opaque is exact", 1, &vr, &vg, &vb, {0.7f, 0.6f, 0.5f, 1}},
      {"red sets coverage", 1, &vrHalf, &vgQuarter, &vb, {0.35f, 0.6f * 0.5f, 0.5f * 0.5f, 0.5f}},
      {"transparent green", 1, &vr, &vgClear, &vb, {0.7f, 0, 0.5f, 1}},
      {"missing channels read the picture", 1, nullptr, &vg, nullptr, {0.1f, 0.6f, 0.3f, 1}},
      {"wrong size is ignored", 1, &vr, &vSmall, &vb, {0.7f, 0.2f, 0.5f, 1}},
      {"half amount", 0.5, &vrHalf, &vg, &vb, {0.225f, 0.25f, 0.275f, 0.75f}},
  };
  for (const Case &c : cases) {
    Settings s;
    s.cadence = c.amount;
    Frame work = current;
    cadencePass(work, s, c.red, c.green, c.blue, {});
    for (const Pixel &p : work.pixels) {
      EXPECT_FLOAT_EQ(p.r, c.expected.r) << c.name;
      EXPECT_FLOAT_EQ(p.g, c.expected.g) << c.name;
      EXPECT_FLOAT_EQ(p.b, c.expected.b) << c.name;
      EXPECT_FLOAT_EQ(p.a, c.expected.a) << c.name;
    }
  }
  // The loop tolerates a few units in the last place; opaque sources at full amount must come
  // through with no rounding at all.
  Settings s;
  s.cadence = 1;
  Frame work = current;
  cadencePass(work, s, &vr, &vg, &vb, {});
  EXPECT_EQ(work.at(2, 1).r, 0.7f);
  EXPECT_EQ(work.at(2, 1).g, 0.6f);
  EXPECT_EQ(work.at(2, 1).b, 0.5f);
}

// Through the temporal plan over a clip whose frame n is (n, n + 100, n + 200):
// each channel shows the frame its cadence picks.
TEST(Cadence, ChannelsShowTheirPlannedFrames) {
  std::vector<Frame> clip;
  for (int n = 0; n <= 20; ++n)
    clip.push_back(uniform({float(n), float(n + 100), float(n + 200), 1}));
  // At time 11 with a limit of 12, red shows 6 and the others 8. With a limit of 1 red still shows
  // 6, but green and blue show the current frame, 11.
  struct Case {
    const char *name;
    std::int32_t mode, redRate, limit;
    double time;
    std::array<double, 3> shown;
  } cases[] = {
      {"hold at 8", 0, 1, 12, 8, {8, 8, 8}},        {"hold at 9", 0, 1, 12, 9, {8, 8, 8}},
      {"hold at 11", 0, 1, 12, 11, {8, 8, 8}},      {"red every 3", 0, 3, 12, 11, {6, 8, 8}},
      {"reverse at 10", 2, 1, 12, 10, {6, 6, 6}},   {"reverse at 11", 2, 1, 12, 11, {5, 5, 5}},
      {"capped history", 0, 3, 1, 11, {6, 11, 11}},
  };
  for (const Case &c : cases) {
    Settings s;
    s.cadence = 1;
    s.cadenceMode = c.mode;
    s.redRate = c.redRate;
    s.historyLimit = c.limit;
    const TemporalPlan plan = temporalPlan(s, c.time, 0, 20);
    std::vector<HistoryFrame> history;
    for (double h : plan.historyTimes)
      history.push_back({h, FrameView(clip[std::size_t(h)])});
    const FrameView *views[3];
    for (std::size_t i = 0; i < 3; ++i)
      views[i] = findHistory(history, plan.channelTimes[i], c.time, 6, 4);
    // Starting from the current frame matters when a view is null, since that channel then keeps
    // the current picture.
    Frame work = clip[std::size_t(c.time)];
    cadencePass(work, s, views[0], views[1], views[2], {});
    const Pixel &p = work.at(3, 2);
    // Exact comparison works because these small whole numbers have exact float values.
    EXPECT_EQ(p.r, float(c.shown[0])) << c.name;
    EXPECT_EQ(p.g, float(c.shown[1] + 100)) << c.name;
    EXPECT_EQ(p.b, float(c.shown[2] + 200)) << c.name;
  }
}

TEST(Cadence, SameResultOnAnyThreadCountAndAborts) {
  const Frame current = test::texturedFrame(251, 163, 1);
  // Alpha cycles through 0, 0.25, 0.5 and 0.75, so the red source brings both transparent and
  // partly covered pixels.
  const Frame a = makeFrame(251, 163, [](std::int32_t x, std::int32_t y) {
    return Pixel{0.3f, float(x % 7) * 0.1f, float(y % 5) * 0.2f, float((x + y) % 4) * 0.25f};
  });
  const Frame b = test::texturedFrame(251, 163, 2);
  const FrameView va(a), vb(b);
  Settings s;
  s.cadence = 0.6;
  auto render = [&] {
    Frame work = current;
    cadencePass(work, s, &va, nullptr, &vb, {});
    return work;
  };
  const Frame serial = test::onOneThread(render);
  EXPECT_TRUE(sameBits(serial, render()));
  // Without this, a pass that did nothing would also satisfy the comparison above.
  EXPECT_FALSE(sameBits(serial, current));
  Frame work = current;
  EXPECT_THROW(cadencePass(work, s, &va, nullptr, &vb, [] { return true; }), Cancelled);
}
