#include "engine/Facilities.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "classic/Classic.h"
#include "engine/Pipeline.h"
#include "engine/Temporal.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

using test::sameBits;
using test::texturedFrame;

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

// Each facility switched on alone, some in two ways.
struct OnAlone {
  const char *name;
  Edit on;
};
const std::vector<OnAlone> &onAlone() {
  static const std::vector<OnAlone> cases = {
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
      {"pixelation, colour levels, ordered dither",
       [](Settings &s) { s.pixelSize = 3, s.levels = 8; }},
  };
  return cases;
}

const Facility &facilityNamed(const std::string &name) {
  for (const Facility &f : facilities)
    if (f.name == name) return f;
  throw std::invalid_argument(name);
}

// Each facility switched on alone: it is the only row that runs, it makes the
// settings active, and its history and motion flags agree with the plan.
TEST(Facilities, EachRowAloneAgreesWithThePlan) {
  for (const OnAlone &c : onAlone()) {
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

// A field moved off its default, inside its range.
void nudge(Settings &s, Field f) {
  const FieldRef &ref = fieldRef(f);
  if (ref.real)
    s.*ref.real += 0.25;
  else
    s.*ref.integer += 1;
}

// s with every amount of the row on as well, so that all its effects run.
Settings allOn(const Facility &f, Settings s) {
  if (!f.condition)
    f.switches.forEach([&](Field field) {
      if (fieldRef(field).get(s) == 0) s.*fieldRef(field).real = 0.75;
    });
  return s;
}

// The fields that turn some facility on.
FieldSet allSwitches() {
  FieldSet out;
  for (const Facility &f : facilities)
    out = out | f.switches;
  return out;
}

// The classic pass gets only its row's fields (and the seed, hold and block
// every stage hands on): with every other field off its default, bar the
// switches of the other rows and the mix, the pass draws the same pixels
// from the stage's record as from the whole one. A field the pass reads and
// the row does not list would reach it only as its default.
TEST(Facilities, ClassicRowsHandOnEveryFieldTheirPassReads) {
  const Frame source = texturedFrame(40, 24);
  const Frame previous = texturedFrame(40, 24, 5);
  const FrameView view(previous);
  const FieldSet kept = allSwitches() | FieldSet{Field::mix};
  for (const OnAlone &c : onAlone()) {
    const Facility &f = facilityNamed(c.name);
    if (!f.classic) continue;
    SCOPED_TRACE(c.name);
    Settings s = allOn(f, with(c.on));
    for (std::size_t i = 0; i < settingsFieldCount; ++i)
      if (!kept.has(Field(i))) nudge(s, Field(i));
    Settings stageSettings;
    stageSettings.seed = s.seed;
    stageSettings.hold = s.hold;
    stageSettings.block = s.block;
    f.handOn(stageSettings, s);
    Frame whole = source, handed = source, scratch;
    processLegacyInPlace(whole, &view, s, 9, 1, 1, {}, scratch);
    processLegacyInPlace(handed, &view, stageSettings, 9, 1, 1, {}, scratch);
    EXPECT_TRUE(sameBits(whole, handed));
  }
}

// A facility's pass reads only the fields its row lists and the render's own:
// with it on alone, moving any other field (bar the switches, which would turn
// another facility on) leaves the render's pixels as they are.
TEST(Facilities, PassesReadOnlyTheFieldsTheirRowsList) {
  const Frame source = texturedFrame(40, 24);
  std::vector<Frame> earlier;
  Inputs inputs{{}, nullptr, 0, 100};
  constexpr double time = 30;
  for (int t = 0; t < 30; ++t)
    earlier.push_back(texturedFrame(40, 24, std::uint32_t(t + 1)));
  for (int t = 0; t < 30; ++t)
    inputs.history.push_back({double(t), FrameView(earlier[std::size_t(t)])});
  for (const OnAlone &c : onAlone()) {
    const Facility &f = facilityNamed(c.name);
    const FieldSet listed = f.fields() | renderFields | allSwitches();
    const Settings s = allOn(f, with(c.on));
    const Frame reference = process(source, inputs, s, time, 1, 1, {});
    for (std::size_t i = 0; i < settingsFieldCount; ++i) {
      if (listed.has(Field(i))) continue;
      Settings moved = s;
      nudge(moved, Field(i));
      EXPECT_TRUE(sameBits(process(source, inputs, moved, time, 1, 1, {}), reference))
          << c.name << " reads " << settingsFields[i].name;
    }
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
