/*
 * Checks the library of looks against a second, hand-written table, so that an accidental change
 * to a look is noticed. The table lists only the fields in which a look departs from the default
 * settings. Its order is the preset index, and the index, the name and the values are checked
 * together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "looks/Library.h"

using namespace zarvik;

namespace {

// One changed field of a look: a double or an int member and its value.
struct Field {
  // Exactly one of the two member pointers is set, and a null d means that i is the one to use.
  // The value is a double in both cases, which holds a 32-bit integer exactly.
  double Settings::*d = nullptr;
  std::int32_t Settings::*i = nullptr;
  double value = 0;
};
Field D(double Settings::*d, double v) { return {d, nullptr, v}; }
Field I(std::int32_t Settings::*i, std::int32_t v) { return {nullptr, i, double(v)}; }

struct Look {
  const char *name;
  std::vector<Field> fields;
};

using S = Settings;
// Position is the preset index, so a new look belongs at the same place here as in the library.
const Look looks[] = {
    {"Clean", {}},
    {"Worn VHS",
     {D(&S::rgb, 1.5), D(&S::wobble, 0.25), D(&S::bleed, 0.5), D(&S::scanlines, 0.3),
      D(&S::noise, 0.12), D(&S::dropout, 0.12)}},
    {"Cracked CRT",
     {D(&S::rgb, 2), D(&S::scanlines, 0.5), D(&S::noise, 0.08), D(&S::crtCurvature, 0.65),
      D(&S::crtVignette, 0.45), D(&S::channelDrop, 0.15)}},
    {"Pixel Rain",
     {D(&S::sort, 0.85), I(&S::direction, 3), D(&S::low, 0.18), D(&S::high, 0.85), I(&S::span, 280),
      D(&S::sortBreak, 0.015), D(&S::thresholdDrift, 0.15)}},
    {"Motion Melt",
     {I(&S::delay, 6), I(&S::block, 16), D(&S::motionMosh, 0.85), D(&S::motionTrail, 4),
      D(&S::melt, 0.35), D(&S::meltDistance, 90)}},
    {"Packet Freeze",
     {I(&S::block, 24), D(&S::freeze, 0.8), I(&S::freezePeriod, 18), D(&S::freezeRecovery, 0.25),
      D(&S::compression, 0.25), D(&S::stale, 0.2)}},
    {"Echo Tunnel",
     {D(&S::feedback, 0.8), I(&S::feedbackTaps, 4), I(&S::feedbackStep, 4), D(&S::feedbackZoom, 5),
      D(&S::feedbackRotate, 3), D(&S::feedbackX, 3)}},
    {"Impact Bursts",
     {D(&S::tear, 0.8), D(&S::rgb, 8), D(&S::noise, 0.2), I(&S::burstMode, 1),
      I(&S::burstPeriod, 24), I(&S::burstAttack, 1), I(&S::burstSustain, 3)}},
    {"8-bit Signal",
     {D(&S::scanlines, 0.12), I(&S::pixelSize, 6), I(&S::levels, 8), D(&S::dither, 0.8)}},
    {"Broken RGB", {I(&S::hold, 3), D(&S::tear, 0.2), D(&S::rgb, 9), D(&S::channelDrop, 0.7)}},
    {"Broadcast Loss",
     {D(&S::noise, 0.15), D(&S::signalLoss, 0.8), D(&S::lineRepeat, 0.25), I(&S::signalPeriod, 36),
      D(&S::crtVignette, 0.3)}},
    {"Controlled Chaos",
     {D(&S::sort, 0.45), D(&S::low, 0.2), D(&S::high, 0.8), D(&S::mosh, 0.35), D(&S::rgb, 3),
      D(&S::noise, 0.1), I(&S::pixelSize, 2), D(&S::compression, 0.35), D(&S::melt, 0.2),
      D(&S::meltDistance, 70)}},
};
// Stops the build when a look is added or removed on one side only; the test loop below indexes
// this table up to lookCount.
static_assert(std::size(looks) == lookCount);

} // namespace

// Each look holds exactly its listed values and the default everywhere else.
TEST(Looks, RecordsAndNames) {
  // Each listed field is compared and then put back to its default. If nothing else was changed,
  // the settings end up equal to the defaults, which the last check demands. Clean lists no fields
  // and is compared as it is.
  const Settings defaults;
  for (std::int32_t index = 0; index < lookCount; ++index) {
    const Look &look = looks[index];
    SCOPED_TRACE(look.name);
    EXPECT_EQ(std::string(presetName(index)), look.name);
    Settings s = preset(index);
    for (const Field &f : look.fields) {
      if (f.d) {
        EXPECT_EQ(s.*f.d, f.value);
        // A field listed twice with a value other than the default would fail on its second turn,
        // since it has been reset by then.
        s.*f.d = defaults.*f.d;
      } else {
        EXPECT_EQ(s.*f.i, std::int32_t(f.value));
        s.*f.i = defaults.*f.i;
      }
    }
    EXPECT_TRUE(s == defaults) << "a field outside the look's list differs from its default";
  }
}

TEST(Looks, IndexOutOfRange) {
  // 12 is one past the last look and has to grow with the table; the extremes catch index
  // arithmetic that overflows.
  for (const std::int32_t index : {-1, 12, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(index);
    // The unary plus turns both lambdas into the same function pointer type, without which the
    // braced list would have no common element type.
    for (const auto &call :
         {+[](std::int32_t i) { (void)preset(i); }, +[](std::int32_t i) { (void)presetName(i); }}) {
      try {
        call(index);
        // Reached only when the call returns without throwing.
        ADD_FAILURE() << "accepted";
      } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "Preset index");
      }
    }
  }
}
