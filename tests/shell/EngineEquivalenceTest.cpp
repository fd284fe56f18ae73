// Renders through the bundle, with the render action fetching history from the
// host's Source clip, give the same pixels as the engine called directly with
// the same history frames.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/Pipeline.h"
#include "engine/Temporal.h"
#include "tests/shell/MovingClip.h"
#include "tests/shell/Session.h"
#include "tests/shell/SettingsFields.h"

using namespace zarvik;
using namespace zarvik::test;

namespace {

// The snapshot the render action takes, read from the host's parameters; the
// test only sets values inside their ranges, so nothing is clamped.
Settings settingsOf(const ofxhost::EffectInstance &effect, double time) {
  Settings s;
  for (const SettingsField &f : settingsFields) {
    const double v = effect.param(f.name).value(time);
    if (f.real)
      s.*f.real = v;
    else
      s.*f.integer = static_cast<std::int32_t>(v);
  }
  return s;
}

std::vector<unsigned char> frameBytes(const Frame &f) {
  std::vector<unsigned char> bytes(f.size() * sizeof(Pixel));
  std::memcpy(bytes.data(), f.pixels.data(), bytes.size());
  return bytes;
}

// The engine called directly: the source frame and every history frame of the
// plan, as the host clip holds them.
Frame direct(const MovingClip &clip, const Settings &s, int time, bool withHistory) {
  const double first = 0, last = clip.length - 1;
  std::vector<Frame> frames;
  Inputs inputs;
  inputs.first = first;
  inputs.last = last;
  if (withHistory) {
    const TemporalPlan plan = temporalPlan(s, time, first, last);
    frames.reserve(plan.historyTimes.size());
    for (const double h : plan.historyTimes) {
      frames.push_back(clip.frame(int(h)));
      inputs.history.push_back({h, FrameView(frames.back())});
    }
  }
  return process(clip.frame(time), inputs, s, time, 1, 1, Abort{});
}

} // namespace

TEST(EngineEquivalence, TemporalFacilities) {
  using Values = std::vector<std::pair<const char *, double>>;
  // clang-format off
  struct Case {
    const char *name;
    Values values;
    int cut = -1;
  } cases[] = {
      {"motion datamosh", {{"motionMosh", 0.9}, {"motionTrail", 4}, {"delay", 4}, {"block", 16}}},
      {"freeze", {{"freeze", 0.8}, {"freezePeriod", 6}, {"freezeRecovery", 0.3}, {"block", 16}}},
      {"delayed patches", {{"freeze", 0.8}, {"freezeMode", 1}, {"delay", 2}, {"block", 16}}},
      {"feedback echoes", {{"feedback", 0.8}, {"feedbackTaps", 4}, {"feedbackStep", 2},
                           {"feedbackZoom", 5}, {"feedbackRotate", 3}, {"feedbackX", 2}}},
      {"stale patches", {{"stale", 0.7}, {"delay", 3}, {"codecBlock", 8}}},
      {"cadence hold with channel rates",
       {{"cadence", 1}, {"cadencePeriod", 4}, {"greenRate", 2}, {"blueRate", 3}}},
      {"cadence reverse windows", {{"cadence", 1}, {"cadenceMode", 2}, {"cadencePeriod", 6},
                                   {"redRate", 4}}},
      {"cadence back-jump", {{"cadence", 0.7}, {"cadenceMode", 1}, {"cadenceJump", 3},
                             {"blueRate", 2}}},
      {"all at once, capped history, cut guard across a cut",
       {{"motionMosh", 0.6}, {"freeze", 0.5}, {"feedback", 0.5}, {"stale", 0.4},
        {"cadence", 0.5}, {"redRate", 3}, {"mosh", 0.3}, {"historyLimit", 6},
        {"cutGuard", 1}, {"cutThreshold", 0.45}},
       18},
  };
  // clang-format on
  constexpr int time = 21;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MovingClip clip;
    clip.cut = c.cut;
    Session session;
    auto effect = session.instance();
    clip.serve(effect->clip("Source"));
    for (const auto &[name, value] : c.values)
      effect->setValue(name, value);

    auto output = outputImage(clip.width, clip.height);
    ASSERT_EQ(effect->render(time, output), ofx::StatOK);
    const Settings s = settingsOf(*effect, time);
    const std::vector<unsigned char> bundle = imageBytes(*output);
    EXPECT_TRUE(bundle == frameBytes(direct(clip, s, time, true)));
    // The facility really used its history.
    EXPECT_FALSE(bundle == frameBytes(direct(clip, s, time, false)));
    effect.reset();
    session.plugin.unload();
  }
}

// Every look, and the final blend's modes over one, give the engine's pixels
// through the host too, where the source is converted in and the result out
// band by band: in a clip large enough for several bands, with history.
TEST(EngineEquivalence, LooksAndFinalBlend) {
  using Values = std::vector<std::pair<const char *, double>>;
  struct Case {
    int look;
    Values values;
  };
  std::vector<Case> cases;
  for (int look = 0; look < 12; ++look)
    cases.push_back({look, {}});
  // clang-format off
  const Case blends[] = {
      {1, {{"mix", 0.5}}},
      {1, {{"selection", 5}, {"invertSelection", 1}}},
      {1, {{"selection", 1}, {"debugMode", 3}}},
      {1, {{"selection", 6}, {"debugMode", 1}}},
      {3, {{"debugMode", 2}}},
      {0, {{"mix", 0}}},
  };
  // clang-format on
  cases.insert(cases.end(), std::begin(blends), std::end(blends));
  constexpr int time = 21;
  const MovingClip clip{208, 160};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "look " << c.look << ", " << c.values.size() << " values");
    Session session;
    auto effect = session.instance();
    clip.serve(effect->clip("Source"));
    effect->setValue("presetChoice", c.look);
    ASSERT_EQ(effect->press("applyPreset"), ofx::StatOK);
    for (const auto &[name, value] : c.values)
      effect->setValue(name, value);
    auto output = outputImage(clip.width, clip.height);
    ASSERT_EQ(effect->render(time, output), ofx::StatOK);
    const Settings s = settingsOf(*effect, time);
    EXPECT_TRUE(imageBytes(*output) == frameBytes(direct(clip, s, time, true)));
    effect.reset();
    session.plugin.unload();
  }
}
