/*
 * Checks the built-in looks against a table of their expected values, held apart from the library
 * that serves them. A table row lists only the fields in which a look departs from a default
 * Settings. The record test fetches a look by index, compares the listed fields, puts each back to
 * its default and then compares the whole struct, which also catches a changed field that the row
 * leaves out. The other test gives both lookups bad indices and expects the same exception from
 * each.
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
struct LookField {
  // One of d and i is set and the other stays null. The test looks at d first and uses i whenever
  // d is null.
  double Settings::*d = nullptr;
  std::int32_t Settings::*i = nullptr;
  double value = 0;
};
LookField D(double Settings::*d, double v) { return {d, nullptr, v}; }
// The value travels as a double, which holds every 32-bit integer exactly, so 280 is stored as
// 280.0 and casts back to 280.
LookField I(std::int32_t Settings::*i, std::int32_t v) { return {nullptr, i, double(v)}; }

struct Look {
  const char *name;
  std::vector<LookField> fields;
};

// A row's position is the index passed to preset() and presetName(), so the rows must keep the
// library's order.
const Look looks[] = {
    {"Clean", {}},
    {"Worn VHS",
     {D(&Settings::rgb, 1.5), D(&Settings::wobble, 0.25), D(&Settings::bleed, 0.5),
      D(&Settings::scanlines, 0.3), D(&Settings::noise, 0.12), D(&Settings::dropout, 0.12)}},
    {"Cracked CRT",
     {D(&Settings::rgb, 2), D(&Settings::scanlines, 0.5), D(&Settings::noise, 0.08),
      D(&Settings::crtCurvature, 0.65), D(&Settings::crtVignette, 0.45),
      D(&Settings::channelDrop, 0.15)}},
    {"Pixel Rain",
     {D(&Settings::sort, 0.85), I(&Settings::direction, 3), D(&Settings::low, 0.18),
      D(&Settings::high, 0.85), I(&Settings::span, 280), D(&Settings::sortBreak, 0.015),
      D(&Settings::thresholdDrift, 0.15)}},
    {"Motion Melt",
     {I(&Settings::delay, 6), I(&Settings::block, 16), D(&Settings::motionMosh, 0.85),
      D(&Settings::motionTrail, 4), D(&Settings::melt, 0.35), D(&Settings::meltDistance, 90)}},
    {"Packet Freeze",
     {I(&Settings::block, 24), D(&Settings::freeze, 0.8), I(&Settings::freezePeriod, 18),
      D(&Settings::freezeRecovery, 0.25), D(&Settings::compression, 0.25),
      D(&Settings::stale, 0.2)}},
    {"Echo Tunnel",
     {D(&Settings::feedback, 0.8), I(&Settings::feedbackTaps, 4), I(&Settings::feedbackStep, 4),
      D(&Settings::feedbackZoom, 5), D(&Settings::feedbackRotate, 3), D(&Settings::feedbackX, 3)}},
    {"Impact Bursts",
     {D(&Settings::tear, 0.8), D(&Settings::rgb, 8), D(&Settings::noise, 0.2),
      I(&Settings::burstMode, 1), I(&Settings::burstPeriod, 24), I(&Settings::burstAttack, 1),
      I(&Settings::burstSustain, 3)}},
    {"8-bit Signal",
     {D(&Settings::scanlines, 0.12), I(&Settings::pixelSize, 6), I(&Settings::levels, 8),
      D(&Settings::dither, 0.8)}},
    {"Broken RGB",
     {I(&Settings::hold, 3), D(&Settings::tear, 0.2), D(&Settings::rgb, 9),
      D(&Settings::channelDrop, 0.7)}},
    {"Broadcast Loss",
     {D(&Settings::noise, 0.15), D(&Settings::signalLoss, 0.8), D(&Settings::lineRepeat, 0.25),
      I(&Settings::signalPeriod, 36), D(&Settings::crtVignette, 0.3)}},
    {"Controlled Chaos",
     {D(&Settings::sort, 0.45), D(&Settings::low, 0.2), D(&Settings::high, 0.8),
      D(&Settings::mosh, 0.35), D(&Settings::rgb, 3), D(&Settings::noise, 0.1),
      I(&Settings::pixelSize, 2), D(&Settings::compression, 0.35), D(&Settings::melt, 0.2),
      D(&Settings::meltDistance, 70)}},
};
// Besides matching the two counts, this keeps the loop to lookCount inside the array.
static_assert(std::size(looks) == lookCount);

} // namespace

// Each look holds exactly its listed values and the default everywhere else.
TEST(Looks, RecordsAndNames) {
  const Settings defaults;
  for (std::int32_t index = 0; index < lookCount; ++index) {
    const Look &look = looks[index];
    SCOPED_TRACE(look.name);
    EXPECT_EQ(std::string(presetName(index)), look.name);
    Settings s = preset(index);
    for (const LookField &f : look.fields) {
      if (f.d) {
        EXPECT_EQ(s.*f.d, f.value);
        // Undo the checked field, so that only differences the row does not list are left for the
        // struct comparison.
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
  // The table has 12 rows, so -1 and 12 are the nearest indices outside the valid 0 to 11.
  for (const std::int32_t index : {-1, 12, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(index);
    // The plus turns each captureless lambda into a function pointer, giving both the single type
    // that the list needs.
    for (const auto &call :
         {+[](std::int32_t i) { (void)preset(i); }, +[](std::int32_t i) { (void)presetName(i); }}) {
      try {
        call(index);
        ADD_FAILURE() << "accepted";
      } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "Preset index");
      }
    }
  }
}
