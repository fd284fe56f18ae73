// IsIdentity and GetFramesNeeded through the binary interface.
#include <cmath>

#include "tests/shell/Session.h"

namespace zarvik::test {
namespace {

// The fractional and negative times check that the answer carries the queried time back unchanged,
// neither rounded nor clamped.
TEST(IsIdentity, FreshInstancePassesTheSourceThrough) {
  Session s;
  auto e = s.instance();
  for (double t : {0.0, 3.5, -12.0}) {
    const auto answer = e->isIdentity(t);
    EXPECT_EQ(answer.status, ofx::StatOK);
    EXPECT_EQ(answer.clip, "Source");
    EXPECT_EQ(answer.time, t);
  }
}

// Each row sets a few values on a default instance and asks whether the frame can be skipped. The
// burst rows follow the 48-frame cycle: frame 1 lies in the attack, frame 20 is past 2 + 4 + 6 =
// 12 and so closed, and frame 50 is 2 frames into the next cycle, so open again.
TEST(IsIdentity, AnswersFromTheSettingsAtTheTime) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, double>> values;
    double time;
    OfxStatus status;
  } cases[] = {
      {"sorting", {{"sort", 0.5}}, 0, ofx::StatReplyDefault},
      {"mix zero bypasses everything", {{"sort", 1}, {"mix", 0}}, 0, ofx::StatOK},
      {"diagnostic view", {{"debugMode", 3}}, 0, ofx::StatReplyDefault},
      {"levels below 256", {{"levels", 255}}, 0, ofx::StatReplyDefault},
      {"dither alone", {{"dither", 1}}, 0, ofx::StatOK},
      // Periodic bursts: attack 2, sustain 4, decay 6 in a 48-frame cycle.
      {"burst rising", {{"sort", 1}, {"burstMode", 1}}, 1, ofx::StatReplyDefault},
      {"between bursts", {{"sort", 1}, {"burstMode", 1}}, 20, ofx::StatOK},
      {"next burst", {{"sort", 1}, {"burstMode", 1}}, 50, ofx::StatReplyDefault},
  };
  Session s;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new instance for each row keeps one row's values from leaking into the next.
    auto e = s.instance();
    for (const auto &[name, value] : c.values)
      e->setValue(name, value);
    const auto answer = e->isIdentity(c.time);
    EXPECT_EQ(answer.status, c.status);
    // Without an identity the clip name must stay empty.
    EXPECT_EQ(answer.clip, c.status == ofx::StatOK ? "Source" : "");
  }
}

// The keys ramp from 0 to 1 over ten frames, so frame 0 reads no noise and frame 5 about half.
TEST(IsIdentity, AnimatedAmountIsReadAtTheQueryTime) {
  Session s;
  auto e = s.instance();
  e->setKey("noise", 0, 0);
  e->setKey("noise", 10, 1);
  EXPECT_EQ(e->isIdentity(0).status, ofx::StatOK);
  EXPECT_EQ(e->isIdentity(5).status, ofx::StatReplyDefault);
}

TEST(IsIdentity, HostFailures) {
  Session s;
  auto e = s.instance();
  // No time in the arguments.
  ofxhost::PropertySet in(s.host), out(s.host);
  // Calling the action directly allows an empty argument set, which the isIdentity helper would
  // fill in.
  EXPECT_EQ(s.plugin.action(ofx::ActionIsIdentity, e->effect().handle(), in.handle(), out.handle()),
            ofx::StatErrUnknown);
  s.host.addFault({"propSetDouble", ofx::StatErrBadIndex, ofx::PropTime, 0});
  EXPECT_EQ(e->isIdentity(1).status, ofx::StatErrBadIndex);
  s.host.addFault({"propSetString", ofx::StatErrValue, ofx::PropName, 0});
  // The time fault is still armed, so getting the name's error here shows that the clip name is
  // written before the time.
  EXPECT_EQ(e->isIdentity(1).status, ofx::StatErrValue);
}

TEST(FramesNeeded, CurrentFrameThenTheHistoryInPlanOrder) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, double>> values;
    double time;
    // Flat first and last pairs, one pair for each single frame, with the current frame leading.
    std::vector<double> withAccess;
  } cases[] = {
      {"nothing temporal", {{"sort", 1}}, 10, {10, 10}},
      {"identity", {{"mosh", 1}, {"mix", 0}}, 10, {10, 10}},
      {"datamosh", {{"mosh", 1}, {"delay", 3}}, 10, {10, 10, 7, 7}},
      // Motion reference before the delay frame, not sorted.
      {"motion datamosh", {{"motionMosh", 1}, {"delay", 3}}, 10, {10, 10, 9, 9, 7, 7}},
      // Taps clamp to the clip start and are listed once each.
      {"echo taps",
       {{"feedback", 1}, {"feedbackTaps", 4}, {"feedbackStep", 2}},
       5,
       {5, 5, 3, 3, 1, 1, 0, 0}},
      {"history cap",
       {{"motionMosh", 1}, {"delay", 3}, {"cadence", 1}, {"historyLimit", 1}},
       10,
       {10, 10, 9, 9}},
      {"at the clip start", {{"mosh", 1}}, 0, {0, 0}},
  };
  // Without temporal access every row must shrink to the current frame alone, whatever its
  // settings ask for.
  for (bool temporal : {true, false}) {
    Session s({temporal, true});
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (temporal ? " with access" : " without"));
      auto e = s.instance();
      // History times clamp into this range: the echo taps at time 5 fall on 3, 1, -1 and -3, and
      // the last two both become 0 and are listed once.
      e->clip("Source").setFrameRange(0, 99);
      for (const auto &[name, value] : c.values)
        e->setValue(name, value);
      const auto answer = e->framesNeeded(c.time);
      EXPECT_EQ(answer.status, ofx::StatOK);
      const std::vector<double> without{c.time, c.time};
      EXPECT_EQ(answer.values, temporal ? c.withAccess : without);
    }
  }
}

TEST(FramesNeeded, Failures) {
  Session s;
  auto e = s.instance();
  ofxhost::PropertySet in(s.host), out(s.host);
  EXPECT_EQ(
      s.plugin.action(ofx::ActionGetFramesNeeded, e->effect().handle(), in.handle(), out.handle()),
      ofx::StatErrUnknown);
  s.host.addFault({"propSetDoubleN", ofx::StatErrBadIndex, ofx::PropFrameRangeSource, 0});
  EXPECT_EQ(e->framesNeeded(1).status, ofx::StatErrBadIndex);
}

// A time that is not a number is a bad value for every query and for Render,
// whatever the settings: a burst-gated look closed at every time must not pass
// a source image fetched at NaN through.
TEST(Queries, NonFiniteTimesAreBadValues) {
  const double times[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
  // These cover a default identity, an engine render, a burst gate and a zero mix, so neither the
  // identity path nor the engine path may skip the time check.
  const std::vector<std::pair<const char *, double>> settings[] = {
      {}, {{"sort", 1}}, {{"sort", 1}, {"burstMode", 1}}, {{"mix", 0}}};
  Session s;
  for (const auto &values : settings)
    for (const double t : times) {
      SCOPED_TRACE(testing::Message() << "time " << t << ", " << values.size() << " values");
      auto e = s.instance();
      for (const auto &[name, value] : values)
        e->setValue(name, value);
      ofxhost::ImageFormat format;
      format.bounds = {0, 0, 4, 2};
      auto image = std::make_shared<ofxhost::Image>(format);
      // The provider answers at any time, even NaN, so a missing image cannot be what makes the
      // render fail.
      e->clip("Source").setProvider([&](double) { return image; });
      EXPECT_EQ(e->isIdentity(t).status, ofx::StatErrValue);
      EXPECT_EQ(e->framesNeeded(t).status, ofx::StatErrValue);
      EXPECT_EQ(e->render(t, std::make_shared<ofxhost::Image>(format)), ofx::StatErrValue);
      // The time has to be refused before the source is fetched.
      EXPECT_EQ(e->clip("Source").fetches(), 0);
    }
}

} // namespace
} // namespace zarvik::test
