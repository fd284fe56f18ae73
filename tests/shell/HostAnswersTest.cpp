// The plug-in's answers to the host's questions, checked against what renders
// really do, as hosts act on them: an identity answer names the frame the
// host copies instead of rendering, and a frames-needed answer lists the
// source frames the host prepares before rendering.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/shell/MovingClip.h"
#include "tests/shell/Session.h"

namespace zarvik::test {
namespace {

using Values = std::vector<std::pair<const char *, double>>;

const std::string premultiplied = ofx::ImagePremultiplied;
const std::string unpremultiplied = ofx::ImageUnPremultiplied;

struct Case {
  std::string name;
  int look; // applied with Apply Look first; -1: none
  Values values;
};

// Every look of the library (as many as "Starting Look" offers), alone and at
// mix 0; each temporal facility alone; all of them under the smallest and the
// largest history cap; and every one of these again gated by periodic bursts
// (attack 2, sustain 4, decay 6 in 48 frames: closed from frame 12 on).
std::vector<Case> cases(int looks) {
  std::vector<Case> out;
  for (int i = 0; i < looks; ++i) {
    out.push_back({"look " + std::to_string(i), i, {}});
    out.push_back({"look " + std::to_string(i) + " at mix 0", i, {{"mix", 0}}});
  }
  const Values all = {{"mosh", 1},     {"motionMosh", 1},   {"freeze", 1},
                      {"feedback", 1}, {"feedbackTaps", 4}, {"stale", 1},
                      {"cadence", 1},  {"cadenceMode", 2},  {"redRate", 3}};
  const std::pair<const char *, Values> facilities[] = {
      {"datamosh", {{"mosh", 1}, {"delay", 3}}},
      {"motion datamosh", {{"motionMosh", 1}}},
      {"freeze", {{"freeze", 1}, {"freezePeriod", 4}}},
      {"delayed patches", {{"freeze", 1}, {"freezeMode", 1}}},
      {"echoes", {{"feedback", 1}, {"feedbackTaps", 4}, {"feedbackStep", 3}}},
      {"stale patches", {{"stale", 1}}},
      {"cadence hold", {{"cadence", 1}}},
      {"cadence back-jump", {{"cadence", 1}, {"cadenceMode", 1}}},
      {"cadence reverse windows", {{"cadence", 1}, {"cadenceMode", 2}}},
      {"cadence channel intervals", {{"cadence", 1}, {"redRate", 3}, {"blueRate", 5}}},
      {"motion-aligned sort", {{"sort", 1}, {"direction", 10}}},
      {"motion selection", {{"noise", 0.5}, {"selection", 3}}},
      {"motion field view", {{"debugMode", 2}}},
  };
  for (const auto &[name, values] : facilities)
    out.push_back({name, -1, values});
  for (const double limit : {0, 12}) {
    Values capped = all;
    capped.emplace_back("historyLimit", limit);
    out.push_back(
        {"every temporal facility, history limit " + std::to_string(int(limit)), -1, capped});
  }
  const std::size_t plain = out.size();
  for (std::size_t i = 0; i < plain; ++i) {
    Case gated = out[i];
    gated.name += ", in bursts";
    gated.values.emplace_back("burstMode", 1);
    out.push_back(gated);
  }
  return out;
}

// Near the clip start, through a burst's attack, sustain, decay and closed
// part, and across the cadence windows 8-11 and 12-15.
constexpr double times[] = {0, 1, 2, 3, 5, 8, 9, 10, 11, 12, 14};

int lookCount(const ofxhost::EffectInstance &e) {
  return e.param("presetChoice").properties().dimension(ofx::ParamPropChoiceOption);
}

class HostAnswers : public testing::Test {
protected:
  Session session;
  MovingClip clip{64, 40, 24};

  std::unique_ptr<ofxhost::EffectInstance> instance(const Case &setup) {
    auto e = session.instance();
    clip.serve(e->clip("Source"));
    if (setup.look >= 0) {
      e->setValue("presetChoice", setup.look);
      EXPECT_EQ(e->press("applyPreset"), ofx::StatOK);
    }
    for (const auto &[name, value] : setup.values)
      e->setValue(name, value);
    return e;
  }
};

std::shared_ptr<ofxhost::Image> output(const ofxhost::Image &like, const std::string &state) {
  ofxhost::ImageFormat format = like.format();
  format.premultiplication = state;
  return std::make_shared<ofxhost::Image>(format);
}

// The output an identity render must hold: the answered frame, as a float
// image in the output's premultiplication.
std::shared_ptr<ofxhost::Image> expected(const ofxhost::Image &frame, const std::string &state) {
  auto image = output(frame, state);
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      float p[4];
      std::memcpy(p, frame.pixel(x, y), sizeof p);
      if (state == unpremultiplied)
        for (int c = 0; c < 3; ++c)
          p[c] = p[3] > 0.000001f ? p[c] / p[3] : 0.0f;
      std::memcpy(image->pixel(x, y), p, sizeof p);
    }
  return image;
}

// Where IsIdentity answers identity, it names the Source clip at the time
// asked, and a real render with the same settings holds exactly that frame,
// in an output of the source's own layout and in one that needs converting.
TEST_F(HostAnswers, IdentityAnswerIsTheRenderedFrame) {
  const int looks = lookCount(*session.instance());
  ASSERT_GT(looks, 1);
  int identities = 0;
  for (const Case &setup : cases(looks)) {
    auto e = instance(setup);
    const bool viewer = e->param("debugMode").value(0) != 0;
    for (const double t : times) {
      SCOPED_TRACE(testing::Message() << setup.name << " at " << t);
      const auto answer = e->isIdentity(t);
      const bool atMixZero = setup.name.ends_with("at mix 0");
      // Diagnostic views always render.
      const bool closedBurst = setup.name.ends_with("in bursts") && t >= 12 && !viewer;
      if (atMixZero || closedBurst) {
        EXPECT_EQ(answer.status, ofx::StatOK);
      }
      if (answer.status != ofx::StatOK) continue;
      ++identities;
      EXPECT_EQ(answer.clip, "Source");
      EXPECT_EQ(answer.time, t);
      const auto frame = e->clip(answer.clip).image(answer.time);
      ASSERT_NE(frame, nullptr);
      for (const std::string &state : {premultiplied, unpremultiplied}) {
        auto out = output(*frame, state);
        ASSERT_EQ(e->render(t, out), ofx::StatOK);
        EXPECT_EQ(imageBytes(*out), imageBytes(*expected(*frame, state))) << state;
      }
    }
  }
  EXPECT_GT(identities, 0);
}

// Every source frame a render fetches lies inside the ranges GetFramesNeeded
// answered for its time, and a host that prepares only those frames (and
// fails every other fetch) gets the same bytes.
TEST_F(HostAnswers, RendersFetchOnlyTheFramesNeeded) {
  const int looks = lookCount(*session.instance());
  ASSERT_GT(looks, 1);
  std::size_t history = 0;
  for (const Case &setup : cases(looks)) {
    auto e = instance(setup);
    for (const double t : times) {
      SCOPED_TRACE(testing::Message() << setup.name << " at " << t);
      const auto needed = e->framesNeeded(t);
      ASSERT_EQ(needed.status, ofx::StatOK);
      const std::size_t before = e->clip("Source").fetchTimes().size();
      auto normal = outputImage(clip.width, clip.height);
      ASSERT_EQ(e->render(t, normal), ofx::StatOK);
      const std::vector<double> fetched = e->clip("Source").fetchTimes();
      for (std::size_t i = before; i < fetched.size(); ++i)
        EXPECT_TRUE(ofxhost::declaresFrame(needed.ranges, fetched[i])) << "fetched " << fetched[i];
      history += fetched.size() - before - 1;

      auto strict = outputImage(clip.width, clip.height);
      e->serveDeclaredFramesOnly(true);
      ASSERT_EQ(e->render(t, strict), ofx::StatOK);
      e->serveDeclaredFramesOnly(false);
      EXPECT_EQ(imageBytes(*strict), imageBytes(*normal));
    }
  }
  EXPECT_GT(history, 0u);
}

} // namespace
} // namespace zarvik::test
