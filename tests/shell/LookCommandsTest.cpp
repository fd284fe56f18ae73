// Mutate, Apply Look and Reset Effects through the bundle, and the looks
// against the parameter ranges the bundle describes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "looks/Library.h"
#include "tests/shell/PluginFixture.h"
#include "tests/shell/SettingsFields.h"

using namespace zarvik;
using namespace zarvik::test;

namespace {

double value(const Loaded &p, const std::string &name, double time = 0) {
  return p.effect->param(name).value(time);
}

std::set<std::string> writtenNames(const Loaded &p) {
  std::set<std::string> names;
  for (const ofxhost::ParamWrite &w : p.host.writes())
    names.insert(w.name);
  return names;
}

// Every write happened inside exactly one group, and none is left open.
void expectOneClosedGroup(const Loaded &p, const char *label) {
  EXPECT_EQ(p.host.undoLabels(), std::vector<std::string>{label});
  EXPECT_EQ(p.host.openEditGroups(), 0);
  for (const ofxhost::ParamWrite &w : p.host.writes())
    EXPECT_EQ(w.openGroups, 1) << w.name;
}

// Disabled in the description: the history controls on a host without earlier
// frames (the instance also shows controls disabled that cannot act now).
bool disabled(const Loaded &p, const std::string &name) {
  const ofxhost::PropertySet &props = p.effect->descriptor().params().at(name).properties();
  return props.has(ofx::ParamPropEnabled) && props.getInt(ofx::ParamPropEnabled) == 0;
}

// What Apply Look and Reset Effects write: every unprotected parameter but
// the seed; without earlier frames not the disabled ones either.
std::set<std::string> lookWrites(const Loaded &p) {
  std::set<std::string> names;
  for (const std::string &name : unprotectedParams(p.effect->effect().params()))
    if (name != "seed" && !disabled(p, name)) names.insert(name);
  return names;
}

} // namespace

// A fresh instance (seed 1, variation 0, strength 0.35, timing locked) with
// temporal access: the documented first draws.
TEST(LookCommands, MutateFreshInstance) {
  Loaded p;
  ASSERT_EQ(p.effect->press("mutate"), ofx::StatOK);
  struct Expect {
    const char *name;
    double value;
  } expected[] = {
      {"sort", 0.1835191158423012},
      {"direction", 0},
      {"low", 0},
      {"high", 0.975655727862766},
      {"span", 1275},
      {"mosh", 0.2863599761706684},
      {"block", 74},
      {"tear", 0.2622590102283887},
      {"variation", 1},
      {"seed", 1},
      {"hold", 1},
  };
  for (const Expect &e : expected)
    EXPECT_NEAR(value(p, e.name), e.value, 1e-12) << e.name;
  expectOneClosedGroup(p, "Mutate Zarvik");
  const std::set<std::string> names = writtenNames(p);
  for (const char *name : {"seed", "hold", "delay", "mix", "selection", "mutation"})
    EXPECT_FALSE(names.count(name)) << name;
  p.expectBalanced();
}

// Without temporal access the history rows draw nothing: the rows before
// mosh agree, the rows after it receive other values.
TEST(LookCommands, MutateWithoutTemporalAccess) {
  Loaded p(false);
  ASSERT_EQ(p.effect->press("mutate"), ofx::StatOK);
  EXPECT_NEAR(value(p, "sort"), 0.1835191158423012, 1e-12);
  EXPECT_NEAR(value(p, "high"), 0.975655727862766, 1e-12);
  EXPECT_EQ(value(p, "span"), 1275);
  EXPECT_EQ(value(p, "mosh"), 0);
  EXPECT_NE(value(p, "block"), 74);
  for (const std::string &name : writtenNames(p))
    EXPECT_FALSE(disabled(p, name)) << name;
  expectOneClosedGroup(p, "Mutate Zarvik");
}

TEST(LookCommands, MutateLocks) {
  struct Case {
    int timing, colour, structure;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.timing << c.colour << c.structure);
    Loaded p;
    p.set("lockTiming", c.timing);
    p.set("lockColour", c.colour);
    p.set("lockStructure", c.structure);
    ASSERT_EQ(p.effect->press("mutate"), ofx::StatOK);
    const std::set<std::string> names = writtenNames(p);
    // One parameter of each category; the amount category is never locked.
    EXPECT_EQ(names.count("seed"), c.timing ? 0u : 1u);
    EXPECT_EQ(names.count("rgb"), c.colour ? 0u : 1u);
    EXPECT_EQ(names.count("span"), c.structure ? 0u : 1u);
    EXPECT_EQ(names.count("blackout"), 1u);
    EXPECT_NE(value(p, "blackout"), 0.7);
    if (!c.timing) {
      // The first draw moves seed by 0.1835191158423012 of its range.
      EXPECT_EQ(value(p, "seed"), 183520);
    }
    EXPECT_EQ(value(p, "mix"), 1);
    EXPECT_FALSE(names.count("mix") || names.count("selection") || names.count("lockTiming"));
  }
}

TEST(LookCommands, VariationCounter) {
  struct Case {
    double before, after;
  } cases[] = {{0, 1}, {41, 42}, {999999, 1000000}, {1000000, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    Loaded p;
    p.set("variation", c.before);
    ASSERT_EQ(p.effect->press("mutate"), ofx::StatOK);
    EXPECT_EQ(value(p, "variation"), c.after);
  }
}

// Animated parameters get a key at the press time and keep their other keys;
// constant ones get a new constant.
TEST(LookCommands, KeyedAndUnkeyedWrites) {
  Loaded p;
  p.effect->setKey("sort", 3, 0.5);
  p.effect->setKey("span", 3, 100);
  ASSERT_EQ(p.effect->press("mutate", 7), ofx::StatOK);
  for (const ofxhost::ParamWrite &w : p.host.writes()) {
    const bool keyed = w.name == "sort" || w.name == "span";
    EXPECT_EQ(w.time.has_value(), keyed) << w.name;
    if (keyed) {
      EXPECT_EQ(*w.time, 7) << w.name;
    }
  }
  for (const char *name : {"sort", "span"}) {
    const auto &keys = p.effect->param(name).keys();
    ASSERT_EQ(keys.size(), 2u) << name;
    EXPECT_EQ(keys.begin()->first, 3);
    EXPECT_EQ(keys.rbegin()->first, 7);
  }
  EXPECT_EQ(p.effect->param("sort").keys().at(3), 0.5);
  EXPECT_TRUE(p.effect->param("tear").keys().empty());
  EXPECT_NE(value(p, "tear"), 0);
}

// Presses of anything else, or for another reason, are left to the host.
TEST(LookCommands, OtherChangesAnswerDefault) {
  struct Case {
    const char *name;
    const char *reason;
    const char *type;
  } cases[] = {
      {"presetChoice", ofx::ChangeUserEdited, ofx::TypeParameter},
      {"sort", ofx::ChangeUserEdited, ofx::TypeParameter},
      {"mutate", ofx::ChangePluginEdited, ofx::TypeParameter},
      {"applyPreset", ofx::ChangeTime, ofx::TypeParameter},
      {"resetLook", ofx::ChangeUserEdited, ofx::TypeClip},
      {"Source", ofx::ChangeUserEdited, ofx::TypeClip},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded p;
    EXPECT_EQ(p.effect->instanceChanged(c.name, 0, c.reason, c.type), ofx::StatReplyDefault);
    EXPECT_TRUE(p.host.writes().empty());
    EXPECT_TRUE(p.host.undoLabels().empty());
  }
}

TEST(LookCommands, MutateStrengthZeroDoesNothing) {
  Loaded p;
  p.set("mutation", 0);
  EXPECT_EQ(p.effect->press("mutate"), ofx::StatOK);
  EXPECT_TRUE(p.host.writes().empty());
  EXPECT_TRUE(p.host.undoLabels().empty());
}

// A button the host cannot serve does nothing and says why in one transient
// error, where the host has a message suite of either version.
TEST(LookCommands, MissingSuiteFunction) {
  struct Case {
    const char *function;
    const char *button;
    const char *text;
  } cases[] = {
      {"paramEditBegin", "resetLook",
       "Reset Effects did nothing: this host does not offer undo groups for parameter edits to "
       "plug-ins."},
      {"paramEditEnd", "mutate",
       "Mutate did nothing: this host does not offer undo groups for parameter edits to plug-ins."},
      {"paramSetValue", "applyPreset",
       "Apply Look did nothing: this host does not offer setting parameter values to plug-ins."},
      {"paramSetValueAtTime", "resetLook",
       "Reset Effects did nothing: this host does not offer setting animation keys to plug-ins."},
      {"paramGetNumKeys", "resetLook",
       "Reset Effects did nothing: this host does not offer counting animation keys to plug-ins."},
  };
  for (const Case &c : cases)
    for (const int suite : {2, 1, 0}) {
      SCOPED_TRACE(testing::Message() << c.function << ", message suite " << suite);
      Loaded p(true, suite);
      p.host.removeFunction(ofx::ParameterSuite, c.function);
      EXPECT_EQ(p.effect->press(c.button), ofx::StatErrMissingHostFeature);
      EXPECT_TRUE(p.host.writes().empty());
      EXPECT_TRUE(p.host.undoLabels().empty());
      const std::vector<ofxhost::Message> posted = p.host.messages();
      ASSERT_EQ(posted.size(), suite > 0 ? 1u : 0u);
      if (posted.empty()) continue;
      EXPECT_EQ(posted[0].type, ofx::MessageError);
      EXPECT_EQ(posted[0].format, "%s");
      EXPECT_EQ(posted[0].text, c.text);
      EXPECT_FALSE(posted[0].persistent);
      EXPECT_EQ(posted[0].effect, &p.effect->effect());
    }
}

// A time that is not a number is refused before anything is written and
// before a group opens; a key there would land nowhere or overwrite another.
TEST(LookCommands, NonFiniteTimeIsRefused) {
  for (const char *button : {"mutate", "applyPreset", "resetLook"})
    for (const double t : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      SCOPED_TRACE(testing::Message() << button << " at " << t);
      Loaded p;
      p.effect->setKey("noise", 0, 0.25);
      p.set("presetChoice", 2);
      EXPECT_EQ(p.effect->press(button, t), ofx::StatErrValue);
      EXPECT_TRUE(p.host.writes().empty());
      EXPECT_TRUE(p.host.undoLabels().empty());
      EXPECT_EQ(p.effect->param("noise").keys(), (std::map<double, double>{{0, 0.25}}));
    }
}

// A failure inside a command closes its group and is reported; a failure
// before the group opens opens none.
TEST(LookCommands, Failures) {
  struct Case {
    const char *button;
    ofxhost::Fault fault;
    bool groupOpened;
  } cases[] = {
      {"mutate", {"paramSetValue", ofx::StatErrBadHandle, "tear", 0}, true},
      {"applyPreset", {"paramSetValue", ofx::StatErrValue, "noise", 0}, true},
      {"resetLook", {"paramGetNumKeys", ofx::StatErrUnknown, "rgb", 0}, true},
      {"mutate", {"paramEditBegin", ofx::StatErrUnknown, "", 0}, false},
      {"mutate", {"paramGetValueAtTime", ofx::StatErrBadIndex, "sort", 0}, false},
      {"applyPreset", {"getParamSet", ofx::StatErrBadHandle, "", 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.button << " " << c.fault.function);
    Loaded p;
    p.set("presetChoice", 1);
    p.host.addFault(c.fault);
    EXPECT_EQ(p.effect->press(c.button), c.fault.status);
    EXPECT_EQ(p.host.openEditGroups(), 0);
    EXPECT_EQ(p.host.undoLabels().size(), c.groupOpened ? 1u : 0u);
    // Rows before a failing write stay written.
    EXPECT_EQ(p.host.writes().empty(), !c.groupOpened);
  }

  Loaded p; // the closing call itself fails: its status is the answer
  p.host.addFault({"paramEditEnd", ofx::StatErrUnknown, "", 1});
  EXPECT_EQ(p.effect->press("resetLook"), ofx::StatErrUnknown);
}

// A host without animation answers the key count with "missing host
// feature": it has no keys, so every command writes plain values. Any other
// failure of the count stays fatal (Failures above).
TEST(LookCommands, HostWithoutKeyframes) {
  for (const char *button : {"applyPreset", "mutate", "resetLook"}) {
    SCOPED_TRACE(button);
    ofxhost::HostOptions options;
    options.keyframes = false;
    Session session(options);
    const auto effect = session.instance();
    effect->setValue("presetChoice", 3);
    effect->setValue("noise", 0.9);
    ASSERT_EQ(effect->press(button, 5), ofx::StatOK);
    EXPECT_EQ(session.host.undoLabels().size(), 1u);
    EXPECT_EQ(session.host.openEditGroups(), 0);
    const std::vector<ofxhost::ParamWrite> writes = session.host.writes();
    EXPECT_GE(writes.size(), 50u);
    for (const ofxhost::ParamWrite &w : writes) {
      EXPECT_FALSE(w.time.has_value()) << w.name;
      EXPECT_EQ(effect->param(w.name).value(5), w.value) << w.name;
    }
    EXPECT_NE(effect->param("noise").value(5), 0.9);
  }
}

// A host without undo groups answers edit-begin with "missing host feature":
// there is nothing to group, so each command writes the same values as on a
// host with groups, outside any group, closes none and posts nothing. With
// animation missing too (the reference library's example host), the values
// are plain constants.
TEST(LookCommands, HostWithoutUndoGroups) {
  for (const bool keyframes : {true, false})
    for (const char *button : {"applyPreset", "mutate", "resetLook"}) {
      SCOPED_TRACE(testing::Message() << button << (keyframes ? "" : ", no keyframes"));
      std::vector<std::vector<ofxhost::ParamWrite>> results;
      for (const bool groups : {true, false}) {
        ofxhost::HostOptions options;
        options.keyframes = keyframes;
        options.undoGroups = groups;
        Session session(options);
        const auto effect = session.instance();
        effect->setValue("presetChoice", 3);
        effect->setValue("noise", 0.9);
        if (keyframes) effect->setKey("tear", 0, 0.5);
        ASSERT_EQ(effect->press(button, 5), ofx::StatOK);
        EXPECT_EQ(session.host.calls("paramEditBegin"), 1);
        EXPECT_EQ(session.host.calls("paramEditEnd"), groups ? 1 : 0);
        EXPECT_EQ(session.host.undoLabels().size(), groups ? 1u : 0u);
        EXPECT_EQ(session.host.openEditGroups(), 0);
        EXPECT_TRUE(session.host.messages().empty());
        const std::vector<ofxhost::ParamWrite> writes = session.host.writes();
        EXPECT_GE(writes.size(), 50u);
        for (const ofxhost::ParamWrite &w : writes) {
          EXPECT_EQ(w.openGroups, groups ? 1 : 0) << w.name;
          EXPECT_EQ(effect->param(w.name).value(5), w.value) << w.name;
          EXPECT_EQ(w.time.has_value(), keyframes && w.name == "tear") << w.name;
        }
        results.push_back(writes);
      }
      ASSERT_EQ(results[0].size(), results[1].size());
      for (std::size_t i = 0; i < results[0].size(); ++i) {
        EXPECT_EQ(results[1][i].name, results[0][i].name);
        EXPECT_EQ(results[1][i].value, results[0][i].value) << results[0][i].name;
        EXPECT_EQ(results[1][i].time, results[0][i].time) << results[0][i].name;
      }
    }
}

// Each look writes exactly its record's value into every parameter that a
// look may change, and nothing else; Reset Effects writes the clean look
// whatever "Starting Look" says.
TEST(LookCommands, ApplyAndResetWriteTheLook) {
  struct Case {
    const char *button;
    int choice;
    int look;
    const char *label;
  };
  std::vector<Case> cases;
  for (int i = 0; i < lookCount; ++i)
    cases.push_back({"applyPreset", i, i, "Apply Zarvik Look"});
  cases.push_back({"resetLook", 8, 0, "Reset Zarvik Effects"});
  for (const bool temporal : {true, false}) {
    Loaded p(temporal);
    p.set("seed", 77);
    p.set("mix", 0.25);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.button << " " << c.choice << " temporal " << temporal);
      p.set("presetChoice", c.choice);
      p.host.clearRecords();
      ASSERT_EQ(p.effect->press(c.button, 4), ofx::StatOK);
      expectOneClosedGroup(p, c.label);
      const Settings look = preset(c.look);
      EXPECT_EQ(p.host.writes().size(), lookWrites(p).size());
      EXPECT_EQ(writtenNames(p), lookWrites(p));
      for (const ofxhost::ParamWrite &w : p.host.writes()) {
        const SettingsField *f = findField(w.name);
        ASSERT_NE(f, nullptr) << w.name;
        EXPECT_EQ(w.value, f->get(look)) << w.name;
        EXPECT_FALSE(w.time.has_value()) << w.name;
        EXPECT_TRUE(temporal || !disabled(p, w.name)) << w.name;
      }
      EXPECT_EQ(value(p, "seed"), 77);
      EXPECT_EQ(value(p, "mix"), 0.25);
      EXPECT_EQ(value(p, "presetChoice"), c.choice);
    }
  }
}

// Every value of every look lies inside the range the bundle describes for
// its parameter, and every described value parameter has a settings field.
TEST(Looks, ValuesInsideDescribedRanges) {
  Loaded p;
  std::size_t valued = 0;
  for (const auto &param : p.effect->descriptor().params().all()) {
    if (!param->hasValue()) continue;
    ++valued;
    const SettingsField *f = findField(param->name());
    ASSERT_NE(f, nullptr) << param->name();
    const ofxhost::PropertySet &props = param->properties();
    double lo = 0, hi = 1;
    if (param->type() == ofx::ParamTypeChoice) {
      hi = props.dimension(ofx::ParamPropChoiceOption) - 1;
    } else if (param->type() != ofx::ParamTypeBoolean) {
      const bool isDouble = param->type() == ofx::ParamTypeDouble;
      lo = isDouble ? props.getDouble(ofx::ParamPropMin) : props.getInt(ofx::ParamPropMin);
      hi = isDouble ? props.getDouble(ofx::ParamPropMax) : props.getInt(ofx::ParamPropMax);
    }
    for (std::int32_t i = 0; i < lookCount; ++i) {
      const double v = f->get(preset(i));
      EXPECT_TRUE(v >= lo && v <= hi) << presetName(i) << ": " << param->name() << " = " << v;
      EXPECT_TRUE(f->real || v == std::trunc(v)) << param->name();
    }
  }
  EXPECT_EQ(valued, settingsFields.size());
}
