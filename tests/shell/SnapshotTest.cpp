// The parameter snapshot and the source frame range, seen through the
// actions that take them: IsIdentity, GetFramesNeeded and Mutate.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "tests/shell/Session.h"
#include "tests/shell/SettingsFields.h"

namespace zarvik::test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Mutate with a vanishing strength writes every row it may change with the
// snapshot's value (to within 1e-9 of the row's range), so its writes read
// the snapshot back out.
std::map<std::string, double> snapshotSeenByMutate(ofxhost::EffectInstance &e, Session &s,
                                                   double time) {
  e.setValue("mutation", 1e-12);
  e.setValue("lockTiming", 0);
  s.host.clearRecords();
  EXPECT_EQ(e.press("mutate", time), ofx::StatOK);
  std::map<std::string, double> seen;
  for (const ofxhost::ParamWrite &w : s.host.writes())
    seen[w.name] = w.value;
  return seen;
}

TEST(Snapshot, FreshInstanceHoldsTheSettingsDefaults) {
  Session s;
  auto e = s.instance();
  const std::map<std::string, double> seen = snapshotSeenByMutate(*e, s, 7);
  // Every unprotected row, plus the variation counter.
  EXPECT_EQ(seen.size(), unprotectedParams(s.described().params()).size() + 1);
  const Settings defaults;
  for (const SettingsField &f : settingsFields) {
    auto it = seen.find(f.name);
    if (it == seen.end() || it->first == "variation") continue;
    EXPECT_NEAR(it->second, f.get(defaults), 1e-6) << f.name;
  }
  EXPECT_EQ(seen.at("variation"), 1);
}

// Out-of-range host values reach the plug-in's decisions clamped.
TEST(Snapshot, ValuesAreClampedToTheTableRange) {
  Session s;
  // Mutate advances the counter from the snapshot's value.
  struct Counter {
    double host, written;
  } counters[] = {{2000000, 0}, {-5, 1}, {999999, 1000000}};
  for (const Counter &c : counters) {
    auto e = s.instance();
    e->setValue("variation", c.host);
    EXPECT_EQ(snapshotSeenByMutate(*e, s, 0).at("variation"), c.written) << c.host;
  }
  // A fresh instance's first draw moves sort by 0.524340330978003 times the
  // strength; a strength of 5 counts as 1.
  auto e = s.instance();
  e->setValue("mutation", 5);
  s.host.clearRecords();
  ASSERT_EQ(e->press("mutate", 0), ofx::StatOK);
  ASSERT_FALSE(s.host.writes().empty());
  EXPECT_EQ(s.host.writes()[0].name, "sort");
  EXPECT_NEAR(s.host.writes()[0].value, 0.524340330978003, 1e-12);

  struct Case {
    const char *name;
    std::vector<std::pair<const char *, double>> values;
    double time;
    OfxStatus status;
  } cases[] = {
      // Offset 10000 puts time 17 one frame into a burst; 20000 would not.
      {"burst offset",
       {{"sort", 1}, {"burstMode", 1}, {"burstOffset", 20000}},
       17,
       ofx::StatReplyDefault},
      // Mode 7 is seeded random, which never fires with chance 0.
      {"burst mode", {{"sort", 1}, {"burstMode", 7}, {"burstChance", 0}}, 3, ofx::StatOK},
      {"burst chance", {{"sort", 1}, {"burstMode", 2}, {"burstChance", -3}}, 3, ofx::StatOK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto i = s.instance();
    for (const auto &[name, value] : c.values)
      i->setValue(name, value);
    EXPECT_EQ(i->isIdentity(c.time).status, c.status);
  }
}

TEST(Snapshot, ValuesAreReadAtTheActionTime) {
  Session s;
  auto e = s.instance();
  e->setKey("tear", 0, 0);
  e->setKey("tear", 10, 1);
  e->setKey("span", 0, 100);
  e->setKey("span", 10, 300);
  const auto seen = snapshotSeenByMutate(*e, s, 2.5);
  EXPECT_NEAR(seen.at("tear"), 0.25, 1e-6);
  EXPECT_EQ(seen.at("span"), 100); // integers step between keys
  for (const ofxhost::ParamWrite &w : s.host.writes()) {
    if (w.name == "tear") {
      EXPECT_EQ(w.time, 2.5);
    }
  }
}

TEST(Snapshot, MotionAlignedSortFoldsWithoutTemporalAccess) {
  struct Case {
    double host;
    double withAccess, without;
  } cases[] = {{15, 11, 0}, {11, 11, 0}, {10, 10, 0}, {9, 9, 9}};
  for (bool temporal : {true, false}) {
    Session s({temporal, true});
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.host) + (temporal ? " with access" : " without"));
      auto e = s.instance();
      e->setValue("direction", c.host);
      EXPECT_EQ(snapshotSeenByMutate(*e, s, 0).at("direction"),
                temporal ? c.withAccess : c.without);
    }
  }
}

// Each temporal strength alone makes a frame non-identity only when the host
// grants earlier frames.
TEST(Snapshot, TemporalStrengthsFoldWithoutTemporalAccess) {
  for (const char *name : {"mosh", "motionMosh", "freeze", "feedback", "stale", "cadence"}) {
    for (bool temporal : {true, false}) {
      SCOPED_TRACE(std::string(name) + (temporal ? " with access" : " without"));
      Session s({temporal, true});
      auto e = s.instance();
      e->setValue(name, 0.8);
      EXPECT_EQ(e->isIdentity(4).status, temporal ? ofx::StatReplyDefault : ofx::StatOK);
    }
  }
  // A non-temporal strength is kept either way.
  Session s({false, true});
  auto e = s.instance();
  e->setValue("tear", 0.8);
  EXPECT_EQ(e->isIdentity(4).status, ofx::StatReplyDefault);
}

TEST(Snapshot, NonFiniteValuesFailWith11) {
  struct Case {
    const char *name;
    double value;
  } cases[] = {{"mix", nan}, {"sort", inf}, {"maskRotation", -inf}, {"cutThreshold", nan}};
  Session s;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto e = s.instance();
    e->param(c.name).forceValue(c.value);
    EXPECT_EQ(e->isIdentity(0).status, ofx::StatErrValue);
    EXPECT_EQ(e->framesNeeded(0).status, ofx::StatErrValue);
    s.host.clearRecords();
    EXPECT_EQ(e->press("mutate", 0), ofx::StatErrValue);
    EXPECT_TRUE(s.host.undoLabels().empty());
  }
}

TEST(Snapshot, ReadFailureStopsTheSnapshot) {
  Session s;
  auto e = s.instance();
  s.host.clearRecords();
  ASSERT_EQ(e->isIdentity(0).status, ofx::StatOK);
  // One read per row with a value.
  EXPECT_EQ(s.host.calls("paramGetValueAtTime"), int(settingsFields.size()));

  s.host.addFault({"paramGetValueAtTime", ofx::StatErrBadHandle, "sortKey", 0});
  s.host.clearRecords();
  EXPECT_EQ(e->isIdentity(0).status, ofx::StatErrBadHandle);
  // The rows up to the failing one, then nothing.
  const std::vector<ofxhost::Param *> params = valueParams(s.described().params());
  const auto failing = std::find_if(params.begin(), params.end(),
                                    [](const ofxhost::Param *p) { return p->name() == "sortKey"; });
  EXPECT_EQ(s.host.calls("paramGetValueAtTime"), int(failing - params.begin()) + 1);
  EXPECT_EQ(e->framesNeeded(0).status, ofx::StatErrBadHandle);
}

TEST(Snapshot, SourceFrameRange) {
  // Datamosh asks for the frame three back, clamped into the clip's range, so
  // the answer for time 10 shows the range the shell read.
  struct Case {
    const char *name;
    std::vector<double> range; // empty: the property is absent
    std::vector<double> needed;
  } cases[] = {
      {"whole clip", {0, 99}, {10, 10, 7, 7}},
      {"clip starting later", {8, 99}, {10, 10, 8, 8}},
      {"reversed range", {10, 5}, {10, 10}},
      {"not a number", {nan, 99}, {10, 10}},
      {"infinite end", {0, inf}, {10, 10}},
      {"one value only", {0}, {10, 10}},
      {"no range", {}, {10, 10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    auto e = s.instance();
    e->setValue("mosh", 1);
    e->setValue("delay", 3);
    ofxhost::PropertySet &clip = e->clip("Source").properties();
    clip.remove(ofx::PropFrameRange);
    if (!c.range.empty()) clip.setDoubles(ofx::PropFrameRange, c.range);
    const auto answer = e->framesNeeded(10);
    EXPECT_EQ(answer.status, ofx::StatOK);
    EXPECT_EQ(answer.values, c.needed);
  }
  Session s;
  auto e = s.instance();
  e->setValue("mosh", 1);
  e->clip("Source").setFrameRange(0, 99);
  s.host.addFault({"propGetDoubleN", ofx::StatErrUnknown, ofx::PropFrameRange, 0});
  EXPECT_EQ(e->framesNeeded(10).values, (std::vector<double>{10, 10}));
  s.host.addFault({"clipGetPropertySet", ofx::StatErrBadHandle, "Source", 0});
  EXPECT_EQ(e->framesNeeded(10).status, ofx::StatErrBadHandle);
}

} // namespace
} // namespace zarvik::test
