/*
 * Checks the time logic behind the pipeline: how strong a burst is at a given time, when settings
 * leave the picture unchanged, and which earlier frames a render has to ask for. The parts build
 * on one another: the burst decides whether settings are an identity at a time, and a clean moment
 * needs no history. In a plan, the render time itself means that no earlier frame is needed.
 */
#include "engine/Temporal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/Numeric.h"

namespace zarvik {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Settings burst(std::int32_t mode, std::int32_t period, std::int32_t attack, std::int32_t sustain,
               std::int32_t decay, std::int32_t offset = 0) {
  Settings s;
  s.burstMode = mode;
  s.burstPeriod = period;
  s.burstAttack = attack;
  s.burstSustain = sustain;
  s.burstDecay = decay;
  s.burstOffset = offset;
  return s;
}

TEST(BurstEnvelope, PeriodicShape) {
  // With attack 2, sustain 4 and decay 6 the envelope climbs over phases 0 to 2, stays at 1 up to
  // 6 and falls to 0 at 12; phase 7 gives 1 - 1/6 = 5/6. A period of 5 ends before the decay
  // starts, so time 9, phase 4, is still 1. Time 1 with offset 10 is phase -9, which wraps to 39
  // and is clean.
  struct Case {
    const char *name;
    Settings s;
    double time;
    double expected;
  } cases[] = {
      {"cycle start", burst(1, 48, 2, 4, 6), 0, 0},
      {"attack", burst(1, 48, 2, 4, 6), 1, 0.5},
      {"attack, between frames", burst(1, 48, 2, 4, 6), 1.5, 0.75},
      {"sustain begins", burst(1, 48, 2, 4, 6), 2, 1},
      {"sustain ends", burst(1, 48, 2, 4, 6), 5, 1},
      {"decay begins", burst(1, 48, 2, 4, 6), 6, 1},
      {"decay", burst(1, 48, 2, 4, 6), 7, 5.0 / 6.0},
      {"decay half way", burst(1, 48, 2, 4, 6), 9, 0.5},
      {"clean after decay", burst(1, 48, 2, 4, 6), 12, 0},
      {"clean at cycle end", burst(1, 48, 2, 4, 6), 47, 0},
      {"next cycle start", burst(1, 48, 2, 4, 6), 48, 0},
      {"next cycle attack", burst(1, 48, 2, 4, 6), 49, 0.5},
      {"short period sustains", burst(1, 5, 2, 4, 6), 4, 1},
      {"short period restarts", burst(1, 5, 2, 4, 6), 5, 0},
      {"short period never decays", burst(1, 5, 2, 4, 6), 9, 1},
      {"offset shifts attack", burst(1, 48, 2, 4, 6, 10), 11, 0.5},
      {"offset shifts decay", burst(1, 48, 2, 4, 6, 10), 17, 5.0 / 6.0},
      {"before the offset", burst(1, 48, 2, 4, 6, 10), 1, 0},
      {"period below one acts as one", burst(1, 0, 0, 1, 0), 7.25, 1},
      {"no attack starts sustained", burst(1, 48, -3, 4, 6), 0, 1},
      {"no envelope at all", burst(1, 48, 0, 0, 0), 3, 0},
      {"unknown mode is periodic", burst(7, 48, 2, 4, 6), 1, 0.5},
      {"continuous", burst(0, 48, 2, 4, 6), 30, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(burstEnvelope(c.s, c.time), c.expected);
  }
}

TEST(BurstEnvelope, NonFiniteTimeIsClean) {
  const Settings s = burst(2, 48, 2, 4, 6);
  for (double t : {nan, inf, -inf})
    EXPECT_EQ(burstEnvelope(s, t), 0) << t;
}

// Whether cycle k of s fires, from the gate's published hash.
bool gateOpens(const Settings &s, std::uint32_t k) {
  // Works out the gate apart from burstEnvelope(), so the two can be compared. The cycle number is
  // hashed as an unsigned value, and the strict comparison keeps chance 0 shut even for a unit
  // value of 0.
  const std::uint32_t h = hash32(hash32(std::uint32_t(s.seed)) ^ hash32(k) ^ 0x01fce567u);
  return toUnit(h) < s.burstChance;
}

TEST(BurstEnvelope, SeededRandomGatesWholeCycles) {
  struct Case {
    const char *name;
    double chance;
    std::int32_t seed;
    std::int32_t offset;
  } cases[] = {
      {"never fires", 0, 1, 0},
      {"always fires", 1, 1, 0},
      {"half the cycles", 0.5, 1, 0},
      {"other seed, offset", 0.5, -77, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = burst(2, 12, 2, 4, 6, c.offset);
    s.burstChance = c.chance;
    s.seed = c.seed;
    // The same envelope without the gate. In random mode a cycle has either this shape or 0
    // throughout, so the gate must give one answer for the phases of one cycle.
    const Settings periodic = burst(1, 12, 2, 4, 6, c.offset);
    for (std::int32_t k = -3; k <= 6; ++k) {
      // Cycle -1 is gated with 2^32 - 1 as its number.
      const bool fires = gateOpens(s, std::uint32_t(k));
      if (c.chance == 0) {
        EXPECT_FALSE(fires);
      }
      if (c.chance == 1) {
        EXPECT_TRUE(fires);
      }
      for (int phase = 0; phase < 12; ++phase) {
        const double t = k * 12.0 + c.offset + phase;
        EXPECT_EQ(burstEnvelope(s, t), fires ? burstEnvelope(periodic, t) : 0) << "time " << t;
      }
    }
  }
}

TEST(BurstEnvelope, GateOpensOnlyBelowTheChance) {
  // Cycle -1 (times -12 to -1) is gated with 2^32 - 1 as its cycle number.
  Settings s = burst(2, 12, 0, 12, 0);
  s.seed = 9;
  // With no attack and a sustain as long as the period, the envelope is exactly the gate, 0 or 1.
  // Time -5 lies in cycle floor(-5 / 12) = -1, whose unit value is worked out here.
  const float u = toUnit(hash32(hash32(9u) ^ hash32(0xffffffffu) ^ 0x01fce567u));
  s.burstChance = u;
  EXPECT_EQ(burstEnvelope(s, -5), 0);
  // A chance equal to the unit value keeps the cycle shut; the next double above it is the
  // smallest chance that opens it.
  s.burstChance = std::nextafter(double(u), 2.0);
  EXPECT_EQ(burstEnvelope(s, -5), 1);
}

TEST(BurstEnvelope, GateDependsOnTheCycle) {
  Settings s = burst(2, 10, 0, 10, 0);
  s.burstChance = 0.5;
  int fired = 0;
  for (int k = 0; k < 200; ++k)
    fired += burstEnvelope(s, k * 10.0 + 3) > 0;
  // About 100 of the 200 cycles should fire. The limits leave 40 either side, over five standard
  // deviations of about 7, and the hash is fixed, so the count does not vary between runs.
  EXPECT_GT(fired, 60);
  EXPECT_LT(fired, 140);
}

using Amount = double Settings::*;

TEST(Identity, AmountsAndModifiers) {
  // A negative amount is off, but rgb works in both directions, so -2 counts. NaN counts as active
  // in these cases, so it is rendered and not silently passed over. Settings that merely shape
  // another effect, such as dither or delay, do nothing on their own.
  struct Case {
    const char *name;
    std::function<void(Settings &)> change;
    bool expected;
  } cases[] = {
      {"defaults", [](Settings &) {}, true},
      {"negative amounts", [](Settings &s) { s.sort = s.melt = -1; }, true},
      {"mix 0 hides other amounts", [](Settings &s) { s.mix = 0, s.sort = 1, s.levels = 2; }, true},
      {"debug view with nothing on", [](Settings &s) { s.debugMode = 3; }, false},
      {"debug view with mix 0", [](Settings &s) { s.debugMode = 1, s.mix = 0; }, false},
      {"levels 255", [](Settings &s) { s.levels = 255; }, false},
      {"dither without quantising", [](Settings &s) { s.dither = 1; }, true},
      {"pixel size 2", [](Settings &s) { s.pixelSize = 2; }, false},
      {"pixel size 0", [](Settings &s) { s.pixelSize = 0; }, true},
      {"negative rgb split", [](Settings &s) { s.rgb = -2; }, false},
      {"roll", [](Settings &s) { s.roll = 0.5; }, false},
      {"NaN rgb", [](Settings &s) { s.rgb = nan; }, false},
      {"NaN roll", [](Settings &s) { s.roll = nan; }, false},
      {"NaN sort", [](Settings &s) { s.sort = nan; }, false},
      {"NaN mix with an amount", [](Settings &s) { s.mix = nan, s.sort = 1; }, false},
      {"modifiers only",
       [](Settings &s) { s.blackout = 1, s.curve = 3, s.delay = 9, s.feedbackTaps = 4; }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    c.change(s);
    EXPECT_EQ(identity(s), c.expected);
  }

  // Amounts are tried one at a time, because one that identity() forgot would have no effect when
  // used alone: the pipeline would return the source.
  const Amount amounts[] = {
      &Settings::sort,        &Settings::mosh,         &Settings::tear,
      &Settings::wobble,      &Settings::bleed,        &Settings::scanlines,
      &Settings::noise,       &Settings::dropout,      &Settings::motionMosh,
      &Settings::freeze,      &Settings::signalLoss,   &Settings::lineRepeat,
      &Settings::feedback,    &Settings::compression,  &Settings::chromaBlocks,
      &Settings::ringing,     &Settings::stale,        &Settings::cadence,
      &Settings::melt,        &Settings::crtCurvature, &Settings::crtVignette,
      &Settings::channelDrop,
  };
  for (std::size_t i = 0; i < std::size(amounts); ++i) {
    for (double v : {0.01, nan}) {
      Settings s;
      s.*amounts[i] = v;
      EXPECT_FALSE(identity(s)) << "amount " << i << " = " << v;
    }
  }
}

TEST(Identity, AtTimeFollowsTheBurst) {
  // Time 20 is past the 12 frames of attack, sustain and decay, so the sort is off there; time 3
  // is in the sustain. A debug view overrides the clean part.
  Settings s = burst(1, 48, 2, 4, 6);
  s.sort = 1;
  EXPECT_TRUE(identityAt(s, 20)); // clean part of the cycle
  EXPECT_FALSE(identityAt(s, 3)); // inside the burst
  EXPECT_TRUE(identityAt(Settings{}, 3));
  s.debugMode = 2;
  EXPECT_FALSE(identityAt(s, 20));
}

TEST(TemporalPlan, RefusesABadRange) {
  struct Case {
    double time, first, last;
  } cases[] = {
      {5, 10, 0}, {nan, 0, 10}, {inf, 0, 10}, {5, -inf, 10}, {5, 0, nan}, {5, nan, 10},
  };
  Settings s;
  s.mosh = 1;
  for (const Case &c : cases) {
    std::string message;
    try {
      temporalPlan(s, c.time, c.first, c.last);
    } catch (const std::invalid_argument &e) {
      message = e.what();
    }
    EXPECT_EQ(message, "Invalid temporal range") << c.time << " " << c.first << " " << c.last;
  }
}

// Compares field by field so that a failure names the field. The order of historyTimes counts: it
// is the order of request, which decides what a history limit drops.
void expectPlan(const TemporalPlan &got, const TemporalPlan &want) {
  EXPECT_EQ(got.motionTime, want.motionTime);
  EXPECT_EQ(got.delayTime, want.delayTime);
  EXPECT_EQ(got.freezeTimes, want.freezeTimes);
  EXPECT_EQ(got.channelTimes, want.channelTimes);
  EXPECT_EQ(got.echoTimes, want.echoTimes);
  EXPECT_EQ(got.historyTimes, want.historyTimes);
}

TEST(TemporalPlan, Facilities) {
  // Times are clamped to the clip's first frame, and a time equal to the render time asks for
  // nothing. With the default delay of 3, time 10 asks for 7, while time 11 in a clip from 10 asks
  // for 10 instead of 8. A delay of 500 counts as 120, so time 200 asks for 80.
  struct Case {
    const char *name;
    std::function<void(Settings &)> change;
    double time, first, last;
    // Applied to a plan whose every time is the render time.
    std::function<void(TemporalPlan &)> expect;
  } cases[] = {
      {"identity needs no history", [](Settings &) {}, 10, 0, 100, [](TemporalPlan &) {}},
      {"delay frame", [](Settings &s) { s.mosh = 1; }, 10, 0, 100,
       [](TemporalPlan &p) { p.delayTime = 7, p.historyTimes = {7}; }},
      {"delay clamped to 120", [](Settings &s) { s.stale = 1, s.delay = 500; }, 200, 0, 300,
       [](TemporalPlan &p) { p.delayTime = 80, p.historyTimes = {80}; }},
      {"delay at the clip start", [](Settings &s) { s.mosh = 1; }, 10, 10, 100,
       [](TemporalPlan &) {}},
      {"delay served by the first frame", [](Settings &s) { s.mosh = 1; }, 11, 10, 100,
       [](TemporalPlan &p) { p.delayTime = 10, p.historyTimes = {10}; }},
      {"motion mosh: reference and delay", [](Settings &s) { s.motionMosh = 1; }, 10, 0, 100,
       [](TemporalPlan &p) {
         p.motionTime = 9, p.delayTime = 7, p.historyTimes = {9, 7};
       }},
      {"motion selection", [](Settings &s) { s.selection = 3, s.tear = 1; }, 10, 0, 100,
       [](TemporalPlan &p) { p.motionTime = 9, p.historyTimes = {9}; }},
      {"motion-aligned sort", [](Settings &s) { s.sort = 1, s.direction = 10; }, 10, 0, 100,
       [](TemporalPlan &p) { p.motionTime = 9, p.historyTimes = {9}; }},
      {"fixed-direction sort", [](Settings &s) { s.sort = 1, s.direction = 9; }, 10, 0, 100,
       [](TemporalPlan &) {}},
      {"freeze buckets", [](Settings &s) { s.freeze = 1; }, 25, 0, 100,
       [](TemporalPlan &p) {
         // The three buckets have one period and start a third of it apart. The times fit a period
         // of 12 with starts 0, 4 and 8: at time 25 the current buckets began at 24, 16 and 20.
         p.freezeTimes = {24, 16, 20}, p.historyTimes = {24, 16, 20};
       }},
      {"freeze period clamped to 2", [](Settings &s) { s.freeze = 1, s.freezePeriod = 0; }, 25, 0,
       100,
       [](TemporalPlan &p) {
         // With period 2 the thirds truncate to 0, 0 and 1, which gives 24, 24 and 25. The
         // repeated 24 is requested once, and 25, the render time, not at all.
         p.freezeTimes = {24, 24, 25}, p.historyTimes = {24};
       }},
      {"delayed patches", [](Settings &s) { s.freeze = 1, s.freezeMode = 1; }, 25, 0, 100,
       [](TemporalPlan &p) {
         p.freezeTimes = {22, 19, 16}, p.historyTimes = {22, 19, 16};
       }},
      {"echo taps", [](Settings &s) { s.feedback = 1, s.feedbackTaps = 4; }, 5, 0, 100,
       [](TemporalPlan &p) {
         // Taps lie 2 frames apart: 5 - 2 = 3, then 1, then -1 and -3, both clamped to the clip
         // start 0 and requested once.
         p.echoTimes = {3, 1, 0, 0}, p.historyTimes = {3, 1, 0};
       }},
      {"at least one tap", [](Settings &s) { s.feedback = 1, s.feedbackTaps = 0; }, 5, 0, 100,
       [](TemporalPlan &p) { p.echoTimes = {3}, p.historyTimes = {3}; }},
      {"hold window", [](Settings &s) { s.cadence = 1; }, 10, 0, 100,
       [](TemporalPlan &p) {
         p.channelTimes = {8, 8, 8}, p.historyTimes = {8};
       }},
      {"reverse window", [](Settings &s) { s.cadence = 1, s.cadenceMode = 2; }, 10, 0, 100,
       [](TemporalPlan &p) {
         // The window of 4 frames that began at 8 runs backwards from its start: time 10 is 2
         // frames in and shows 8 - 2 = 6, time 11 shows 5.
         p.channelTimes = {6, 6, 6}, p.historyTimes = {6};
       }},
      {"reverse window, next frame", [](Settings &s) { s.cadence = 1, s.cadenceMode = 2; }, 11, 0,
       100,
       [](TemporalPlan &p) {
         p.channelTimes = {5, 5, 5}, p.historyTimes = {5};
       }},
      {"back-jump early in the window", [](Settings &s) { s.cadence = 1, s.cadenceMode = 1; }, 8, 0,
       100,
       [](TemporalPlan &p) {
         // The first half of a window jumps back 3 frames, here from 8 to 5; the second half, from
         // phase 2 of 4, stays at the render time.
         p.channelTimes = {5, 5, 5}, p.historyTimes = {5};
       }},
      {"back-jump late in the window", [](Settings &s) { s.cadence = 1, s.cadenceMode = 1; }, 10, 0,
       100, [](TemporalPlan &) {}},
      {"back-jump, odd period halves exactly",
       [](Settings &s) { s.cadence = 1, s.cadenceMode = 1, s.cadencePeriod = 5; }, 12, 0, 100,
       [](TemporalPlan &p) {
         // The window from 10 to 15 has its middle at 12.5, so time 12 is in the first half;
         // halving 5 as an integer would put it in the second.
         p.channelTimes = {9, 9, 9}, p.historyTimes = {9};
       }},
      {"channel rates",
       [](Settings &s) { s.cadence = 1, s.redRate = 3, s.greenRate = 0, s.blueRate = 200; }, 10, 0,
       100,
       [](TemporalPlan &p) {
         // The hold first takes time 10 to 8, then each channel rounds that down to a multiple of
         // its own rate: red 3 gives 6, green 0 counts as 1 and stays at 8, blue 200 gives 0.
         p.channelTimes = {6, 8, 0}, p.historyTimes = {6, 8, 0};
       }},
      {"selection view asks for motion",
       [](Settings &s) { s.debugMode = 1, s.selection = 3, s.mosh = 1; }, 10, 0, 100,
       [](TemporalPlan &p) { p.motionTime = 9, p.historyTimes = {9}; }},
      {"selection view without motion", [](Settings &s) { s.debugMode = 1, s.mosh = 1; }, 10, 0,
       100, [](TemporalPlan &) {}},
      {"motion view", [](Settings &s) { s.debugMode = 2, s.feedback = 1; }, 10, 0, 100,
       [](TemporalPlan &p) { p.motionTime = 9, p.historyTimes = {9}; }},
      {"difference view skips the identity test",
       [](Settings &s) { s.debugMode = 3, s.mix = 0, s.mosh = 1; }, 10, 0, 100,
       [](TemporalPlan &p) { p.delayTime = 7, p.historyTimes = {7}; }},
      {"clean part of a burst", [](Settings &s) { s = burst(1, 48, 2, 4, 6), s.mosh = 1; }, 20, 0,
       100, [](TemporalPlan &) {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    c.change(s);
    // Starts from a plan that asks for nothing, and the case then alters just the fields it is
    // about, so an unexpected request elsewhere shows up as well.
    TemporalPlan want;
    want.motionTime = want.delayTime = c.time;
    want.freezeTimes.fill(c.time);
    want.channelTimes.fill(c.time);
    c.expect(want);
    expectPlan(temporalPlan(s, c.time, c.first, c.last), want);
  }
}

TEST(TemporalPlan, HistoryCapDropsLatestRequestsFirst) {
  // At time 30 the requests are, in order: motion 29, delay 27, freeze
  // buckets 24, 28, 20, echo taps 28, 26, 24 and cadence channels 22.
  Settings s;
  s.motionMosh = 1;
  s.freeze = 1;
  s.feedback = 1;
  s.cadence = 1;
  s.cadencePeriod = 11;
  // A request for a time already listed takes no extra place: the echo taps at 28 and 24 share the
  // freeze buckets' entries, which leaves 7 distinct times. A dropped request falls back to the
  // render time 30. Limit 6 drops the cadence time 22; limit 5 also drops tap 26, while tap 24
  // stays. A limit of 0 acts as 1.
  struct Case {
    std::int32_t limit;
    TemporalPlan expected;
  } cases[] = {
      {12, {29, 27, {24, 28, 20}, {22, 22, 22}, {28, 26, 24}, {29, 27, 24, 28, 20, 26, 22}}},
      {6, {29, 27, {24, 28, 20}, {30, 30, 30}, {28, 26, 24}, {29, 27, 24, 28, 20, 26}}},
      // Tap 1 outlives the later buckets: the freeze asked for its time first.
      {5, {29, 27, {24, 28, 20}, {30, 30, 30}, {28, 30, 24}, {29, 27, 24, 28, 20}}},
      {4, {29, 27, {24, 28, 30}, {30, 30, 30}, {28, 30, 24}, {29, 27, 24, 28}}},
      {3, {29, 27, {24, 30, 30}, {30, 30, 30}, {30, 30, 24}, {29, 27, 24}}},
      {1, {29, 30, {30, 30, 30}, {30, 30, 30}, {30, 30, 30}, {29}}},
      {0, {29, 30, {30, 30, 30}, {30, 30, 30}, {30, 30, 30}, {29}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.limit);
    s.historyLimit = c.limit;
    expectPlan(temporalPlan(s, 30, 0, 100), c.expected);
  }
}

} // namespace
} // namespace zarvik
