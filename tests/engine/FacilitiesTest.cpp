#include "engine/Facilities.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "engine/Temporal.h"

namespace zarvik {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Edit = std::function<void(Settings &)>;

Settings with(const Edit &edit) {
  Settings s;
  edit(s);
  return s;
}

TEST(Facilities, RowsRunInStageOrder) {
  for (std::size_t i = 1; i < facilities.size(); ++i)
    EXPECT_LE(facilities[i - 1].stage, facilities[i].stage) << facilities[i].name;
}

// Each facility switched on alone: it is the only row that runs, it makes the
// settings active, and its history and motion flags agree with the plan.
TEST(Facilities, EachRowAloneAgreesWithThePlan) {
  struct Case {
    const char *name;
    Edit on;
  } cases[] = {
      {"frame cadence and channel update intervals", [](Settings &s) { s.cadence = 1; }},
      {"simulated datamosh", [](Settings &s) { s.mosh = 0.5; }},
      {"motion datamosh", [](Settings &s) { s.motionMosh = 0.5; }},
      {"block freeze or delayed patches", [](Settings &s) { s.freeze = 0.5; }},
      {"feedback echoes", [](Settings &s) { s.feedback = 0.5; }},
      {"pixel sort", [](Settings &s) { s.sort = 0.5; }},
      {"pixel sort", [](Settings &s) { s.sort = 0.5, s.direction = 11; }},
      {"digital melt and screen curvature", [](Settings &s) { s.crtCurvature = 0.5; }},
      {"tearing and tracking wobble", [](Settings &s) { s.wobble = 0.5; }},
      {"sync loss, vertical roll, repeated lines", [](Settings &s) { s.roll = -0.5; }},
      {"RGB split, chroma bleed, scanlines, signal noise, tape dropouts",
       [](Settings &s) { s.rgb = -2; }},
      {"channel failures and screen vignette", [](Settings &s) { s.crtVignette = 0.5; }},
      {"block damage, chroma blocks, edge ringing, stale patches",
       [](Settings &s) { s.ringing = 0.5; }},
      {"block damage, chroma blocks, edge ringing, stale patches",
       [](Settings &s) { s.stale = 0.5; }},
      {"pixelation, colour levels, ordered dither", [](Settings &s) { s.levels = 255; }},
  };
  for (const Case &c : cases) {
    const Settings s = with(c.on);
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(identity(s));
    int running = 0;
    for (const Facility &f : facilities) {
      if (!f.runs(s)) continue;
      ++running;
      EXPECT_EQ(std::string(f.name), c.name);
      EXPECT_TRUE(f.active(s));
      const TemporalPlan plan = temporalPlan(s, 21, 0, 100);
      const bool motion = f.motion && f.motion(s);
      EXPECT_EQ(needsMotion(s), motion);
      // The motion field is estimated against an earlier frame too.
      EXPECT_EQ(!plan.historyTimes.empty(), (f.history && f.history(s)) || motion);
    }
    EXPECT_EQ(running, 1);
  }
}

// A NaN amount counts as active for the identity test; it runs only where the
// condition is "not zero".
TEST(Facilities, NanAmountsCountButRunOnlyUnderNotZero) {
  struct Case {
    const char *name;
    Edit nanAmount;
    bool runs;
  } cases[] = {
      {"pixel sort", [](Settings &s) { s.sort = nan; }, false},
      {"feedback echoes", [](Settings &s) { s.feedback = nan; }, false},
      {"tearing and tracking wobble", [](Settings &s) { s.tear = nan; }, false},
      {"sync loss, vertical roll, repeated lines", [](Settings &s) { s.roll = nan; }, true},
      {"RGB split, chroma bleed, scanlines, signal noise, tape dropouts",
       [](Settings &s) { s.rgb = nan; }, true},
      {"RGB split, chroma bleed, scanlines, signal noise, tape dropouts",
       [](Settings &s) { s.dropout = nan; }, false},
  };
  for (const Case &c : cases) {
    const Settings s = with(c.nanAmount);
    for (const Facility &f : facilities) {
      if (std::string(f.name) != c.name) continue;
      EXPECT_TRUE(f.active(s)) << c.name;
      EXPECT_EQ(f.runs(s), c.runs) << c.name;
    }
  }
}

} // namespace
} // namespace zarvik
