// The description of a context: clips, page, groups and parameters as the
// host receives them.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/Choices.h"
#include "looks/Library.h"
#include "tests/shell/Session.h"
#include "tests/shell/SettingsFields.h"

namespace zarvik::test {
namespace {

using ofxhost::Param;
using ofxhost::PropType;

// The order matters: the page must list its children in this order, and the group at index i must
// be parameter i + 1 of the set, right after the page. The same list also serves as the set of
// parents a parameter may name.
const std::vector<std::string> groupNames = {
    "master",     "libraryGroup",   "monitorGroup",  "meltGroup",        "screenGroup",
    "bursts",     "sorting",        "moshing",       "freezing",         "tearing",
    "signal",     "analogue",       "feedbackGroup", "compressionGroup", "cadenceGroup",
    "resolution", "selectionGroup", "ordering",      "variationGroup"};

// Push buttons hold no value, so they have neither a default nor a Settings field. Counts of value
// parameters therefore have to add or subtract these three.
const std::set<std::string> buttonNames{"mutate", "applyPreset", "resetLook"};

// The clip names are compared as a whole vector, so the order of definition is checked along with
// the names, and an extra clip fails as well.
TEST(Describe, Clips) {
  Session s;
  ofxhost::Effect &d = s.described();
  std::vector<std::string> names;
  for (const auto &c : d.clips())
    names.push_back(c->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Source", "Output", "Mask"}));

  const ofxhost::PropertySet &source = d.clip("Source")->properties();
  EXPECT_EQ(source.getStrings(ofx::PropSupportedComponents),
            std::vector<std::string>{ofx::ComponentRGBA});
  EXPECT_EQ(source.getInt(ofx::PropSupportsTiles), 0);
  // Temporal access is checked on Source because that is the clip the render action fetches its
  // history frames from.
  EXPECT_EQ(source.getInt(ofx::PropTemporalClipAccess), 1);

  const ofxhost::PropertySet &output = d.clip("Output")->properties();
  EXPECT_EQ(output.getStrings(ofx::PropSupportedComponents),
            std::vector<std::string>{ofx::ComponentRGBA});
  EXPECT_EQ(output.getInt(ofx::PropSupportsTiles), 0);
  // Tested with has, not getInt, because the property must not be set on Output at all; a stored 0
  // would fail too. Mask, in contrast, must carry an explicit 1.
  EXPECT_FALSE(output.has(ofx::PropClipOptional));

  const ofxhost::PropertySet &mask = d.clip("Mask")->properties();
  // Mask takes two component types, and the comparison fixes their order: Alpha first, then RGBA.
  EXPECT_EQ(mask.getStrings(ofx::PropSupportedComponents),
            (std::vector<std::string>{ofx::ComponentAlpha, ofx::ComponentRGBA}));
  EXPECT_EQ(mask.getInt(ofx::PropSupportsTiles), 0);
  EXPECT_EQ(mask.getInt(ofx::PropClipOptional), 1);
  EXPECT_EQ(mask.getInt(ofx::PropClipIsMask), 1);
}

TEST(Describe, PageHoldsTheNineteenGroupsInOrder) {
  Session s;
  ofxhost::ParamSet &set = s.described().params();
  // One page and nineteen groups make 20 entries. The assertion is fatal because the indexing
  // below reads entries 0 to 19 without any check of its own.
  ASSERT_GE(set.all().size(), 20u);
  Param &page = *set.all()[0];
  EXPECT_EQ(page.type(), ofx::ParamTypePage);
  EXPECT_EQ(page.name(), "controls");
  EXPECT_EQ(page.properties().getString(ofx::PropLabel), "Zarvik");
  // The page's children are the groups alone, so a parameter listed directly on the page would
  // fail here. Parameters reach the page through the parent checked in
  // ParametersMatchTheSettingsRecord.
  EXPECT_EQ(page.properties().getStrings(ofx::ParamPropPageChild), groupNames);

  for (std::size_t i = 0; i < groupNames.size(); ++i) {
    // Shifted by one because entry 0 is the page: groupNames[0], "master", is entry 1 and
    // groupNames[18], "variationGroup", is entry 19.
    const Param &g = *set.all()[i + 1];
    SCOPED_TRACE(g.name());
    EXPECT_EQ(g.type(), ofx::ParamTypeGroup);
    EXPECT_EQ(g.name(), groupNames[i]);
    // Only the first group, "master", starts open; the other eighteen must say 0 explicitly.
    EXPECT_EQ(g.properties().getInt(ofx::ParamPropGroupOpen), i == 0 ? 1 : 0);
    // Groups are not nested, so the parent property has to be absent, not just empty.
    EXPECT_FALSE(g.properties().has(ofx::ParamPropParent));
  }
  EXPECT_EQ(set.at("master").properties().getString(ofx::PropLabel), "Master");
  EXPECT_EQ(set.at("monitorGroup").properties().getString(ofx::PropLabel),
            "Playback / Diagnostics");
  EXPECT_EQ(set.at("resolution").properties().getString(ofx::PropLabel), "De-res");
  EXPECT_EQ(set.at("variationGroup").properties().getString(ofx::PropLabel), "Variations");
}

// Every parameter that carries a value has the Settings field of its name,
// whose default is the described one; the three buttons have none.
TEST(Describe, ParametersMatchTheSettingsRecord) {
  Session s;
  const std::vector<Param *> params = valueParams(s.described().params());
  // The list holds the buttons as well as the parameters with a value, hence the sum. Being fatal,
  // the check also keeps front() and back() from being called on an empty list.
  ASSERT_EQ(params.size(), settingsFields.size() + buttonNames.size());
  EXPECT_EQ(params.front()->name(), "mix");
  EXPECT_EQ(params.back()->name(), "maskRotation");

  // An index by name that points into settingsFields and copies nothing.
  std::map<std::string, const SettingsField *> fields;
  for (const SettingsField &f : settingsFields)
    fields[f.name] = &f;
  // Default member values of a fresh Settings are the reference; the described defaults have to
  // follow them when either side is changed.
  const Settings defaults;
  std::set<std::string> buttons, seen;
  for (const Param *p : params) {
    SCOPED_TRACE(p->name());
    // insert reports false in second when the name is already there, which is how a parameter
    // defined twice shows up.
    EXPECT_TRUE(seen.insert(p->name()).second) << "defined twice";
    const auto &props = p->properties();
    EXPECT_NE(
        std::find(groupNames.begin(), groupNames.end(), props.getString(ofx::ParamPropParent)),
        groupNames.end());
    EXPECT_FALSE(props.getString(ofx::PropLabel).empty());
    EXPECT_FALSE(props.getString(ofx::ParamPropHint).empty());
    // Buttons leave the loop here, before the field lookup, which would fail for them.
    if (p->type() == ofx::ParamTypePushButton) {
      buttons.insert(p->name());
      EXPECT_FALSE(props.has(ofx::ParamPropDefault));
      continue;
    }
    auto f = fields.find(p->name());
    // Fatal because f is dereferenced right below; going on with end() would be undefined
    // behaviour.
    ASSERT_NE(f, fields.end()) << "no Settings field";
    // A field with a real pointer must be described as a Double parameter, and one without it must
    // not be.
    EXPECT_EQ(f->second->real != nullptr, p->type() == ofx::ParamTypeDouble);
    // Integer, choice and boolean defaults are ints and are widened to double. That conversion is
    // exact, so a plain equality is enough below.
    const double described = p->type() == ofx::ParamTypeDouble
                                 ? props.getDouble(ofx::ParamPropDefault)
                                 : props.getInt(ofx::ParamPropDefault);
    EXPECT_EQ(described, f->second->get(defaults));
  }
  EXPECT_EQ(buttons, buttonNames);
  // This closes the match in the other direction. The names left after removing the buttons are
  // distinct and each was found among the fields, so an equal count means no Settings field lacks
  // a parameter.
  EXPECT_EQ(seen.size() - buttons.size(), settingsFields.size());
}

// Ranges by type: doubles carry range, display range and increment as
// doubles; integers as ints; choices and booleans only a default.
TEST(Describe, RangesFollowTheParameterType) {
  Session s;
  // The four properties that Double and Integer parameters must carry in their own type, and that
  // choices and booleans must not carry.
  const char *range[] = {ofx::ParamPropMin, ofx::ParamPropMax, ofx::ParamPropDisplayMin,
                         ofx::ParamPropDisplayMax};
  std::map<std::string, int> types;
  for (const Param *p : valueParams(s.described().params())) {
    SCOPED_TRACE(p->name());
    const auto &props = p->properties();
    ++types[p->type()];
    if (p->type() == ofx::ParamTypeDouble) {
      for (const char *r : range)
        EXPECT_EQ(props.type(r), PropType::Double) << r;
      // The display range equals the full range, so a host's slider spans all the values that can
      // be typed in.
      EXPECT_EQ(props.getDouble(ofx::ParamPropDisplayMin), props.getDouble(ofx::ParamPropMin));
      EXPECT_EQ(props.getDouble(ofx::ParamPropDisplayMax), props.getDouble(ofx::ParamPropMax));
      EXPECT_EQ(props.getDouble(ofx::ParamPropIncrement), 0.01);
      EXPECT_LE(props.getDouble(ofx::ParamPropMin), props.getDouble(ofx::ParamPropDefault));
      EXPECT_GE(props.getDouble(ofx::ParamPropMax), props.getDouble(ofx::ParamPropDefault));
    } else if (p->type() == ofx::ParamTypeInteger) {
      for (const char *r : range)
        EXPECT_EQ(props.type(r), PropType::Int) << r;
      EXPECT_EQ(props.getInt(ofx::ParamPropDisplayMin), props.getInt(ofx::ParamPropMin));
      EXPECT_EQ(props.getInt(ofx::ParamPropDisplayMax), props.getInt(ofx::ParamPropMax));
      // The increment is a property for doubles only; integers must leave it out.
      EXPECT_FALSE(props.has(ofx::ParamPropIncrement));
    } else if (p->type() != ofx::ParamTypePushButton) {
      EXPECT_EQ(props.type(ofx::ParamPropDefault), PropType::Int);
      for (const char *r : range)
        EXPECT_FALSE(props.has(r)) << r;
      // An equality of two booleans: options must be present on a choice and absent on a boolean.
      EXPECT_EQ(props.has(ofx::ParamPropChoiceOption), p->type() == ofx::ParamTypeChoice);
    }
  }
  // Double fields are Double parameters; integer fields are Integer, Choice
  // and Boolean ones.
  const auto reals = std::count_if(settingsFields.begin(), settingsFields.end(),
                                   [](const SettingsField &f) { return f.real != nullptr; });
  const int integers = int(settingsFields.size()) - int(reals);
  EXPECT_EQ(types[ofx::ParamTypeDouble], int(reals));
  EXPECT_EQ(types[ofx::ParamTypeInteger] + types[ofx::ParamTypeChoice] +
                types[ofx::ParamTypeBoolean],
            integers);
  EXPECT_EQ(types[ofx::ParamTypePushButton], int(buttonNames.size()));
  // The types are Double, Integer, Choice, Boolean and PushButton. The lookups above add a key
  // even for a count of 0, so a larger size here means that a sixth type appeared.
  EXPECT_EQ(types.size(), 5u);
}

TEST(Describe, ExactValuesOfSelectedParameters) {
  Session s;
  ofxhost::ParamSet &set = s.described().params();
  // The numbers are doubles for both kinds of parameter, so one table can hold an integer range
  // such as 2 to 256 beside a real one such as 0.05 to 1.
  struct Case {
    const char *name;
    const char *label;
    const char *parent;
    double defaultValue, minimum, maximum;
  } cases[] = {
      {"mix", "Mix", "master", 1, 0, 1},
      {"seed", "Seed", "master", 1, 0, 1000000},
      {"variation", "Variation Number", "variationGroup", 0, 0, 1000000},
      {"burstOffset", "Phase Offset (frames)", "bursts", 0, -10000, 10000},
      {"levels", "Colour Levels", "resolution", 256, 2, 256},
      {"historyLimit", "Maximum History Frames", "monitorGroup", 12, 1, 12},
      {"cutThreshold", "Scene Difference Threshold", "monitorGroup", 0.5, 0.05, 1},
      {"maskWidth", "Shape Width", "selectionGroup", 0.5, 0.01, 2},
      {"maskHeight", "Shape Height", "selectionGroup", 0.5, 0.01, 2},
      {"rgb", "RGB Split (px)", "tearing", 0, -100, 100},
      {"span", "Maximum Run (px)", "sorting", 128, 2, 4096},
      {"feedbackZoom", "Zoom per Echo (%)", "feedbackGroup", 2, -20, 20},
      {"maskRotation", "Shape Rotation", "selectionGroup", 0, -180, 180},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Param &p = set.at(c.name);
    const auto &props = p.properties();
    EXPECT_EQ(props.getString(ofx::PropLabel), c.label);
    EXPECT_EQ(props.getString(ofx::ParamPropParent), c.parent);
    // Reads a property through the getter of the parameter's own type, then widens ints to double
    // for comparison with the table.
    auto value = [&](const char *name) {
      return p.isDouble() ? props.getDouble(name) : double(props.getInt(name));
    };
    EXPECT_EQ(value(ofx::ParamPropDefault), c.defaultValue);
    EXPECT_EQ(value(ofx::ParamPropMin), c.minimum);
    EXPECT_EQ(value(ofx::ParamPropMax), c.maximum);
  }
  EXPECT_EQ(set.at("mix").properties().getString(ofx::ParamPropHint),
            "Blend the processed image with the original. Zero is an exact bypass.");
  EXPECT_EQ(set.at("levels").properties().getString(ofx::ParamPropHint),
            "Per-channel quantization. 256 disables it and preserves HDR; lower values clamp RGB "
            "to 0\u20131.");
  EXPECT_EQ(set.at("seed").type(), ofx::ParamTypeInteger);
  EXPECT_EQ(set.at("invertSelection").type(), ofx::ParamTypeBoolean);
  EXPECT_EQ(set.at("lockTiming").properties().getInt(ofx::ParamPropDefault), 1);
  EXPECT_EQ(set.at("applyPreset").properties().getString(ofx::PropLabel), "Apply Look");
}

TEST(Describe, ChoiceOptions) {
  Session s;
  ofxhost::ParamSet &set = s.described().params();
  // The option counts are those of the engine's choices and the look library.
  const auto after = [](auto last) { return std::size_t(last) + 1; };
  // The lambda turns the last enumerator into a count, which holds for enumerators numbered from 0
  // without gaps. For example, the seven selection options listed below require Rectangle to be 6.
  // A choice added after the last one needs its new enumerator named here.
  struct Case {
    const char *name;
    std::size_t count;
  } cases[] = {{"direction", after(Direction::MotionDescending)},
               {"presetChoice", std::size_t(lookCount)},
               {"selection", after(SelectionMode::Rectangle)},
               {"sortKey", after(SortKey::Blue)},
               {"debugMode", after(DebugMode::Difference)},
               {"burstMode", after(BurstMode::SeededRandom)},
               {"cadenceMode", after(CadenceMode::ReverseWindows)},
               {"freezeMode", after(FreezeMode::DelayedPatches)},
               {"meltAxis", after(MeltAxis::Horizontal)}};
  for (const Case &c : cases) {
    const auto options = set.at(c.name).properties().getStrings(ofx::ParamPropChoiceOption);
    EXPECT_EQ(options.size(), c.count) << c.name;
    for (const std::string &o : options)
      EXPECT_FALSE(o.empty()) << c.name;
  }
  // A choice's value is the index of its option, so a label in the wrong place would select
  // another direction. The samples cover an adjacent pair, 5 and 6, where one diagonal ends and
  // the other begins, and index 11 for the motion-aligned descent.
  const auto direction = set.at("direction").properties().getStrings(ofx::ParamPropChoiceOption);
  EXPECT_EQ(direction[5], "Diagonal /: descending");
  EXPECT_EQ(direction[6], "Diagonal \\: ascending");
  EXPECT_EQ(direction[11], "Motion-aligned: descending");
  EXPECT_EQ(set.at("selection").properties().getStrings(ofx::ParamPropChoiceOption),
            (std::vector<std::string>{"Entire image", "Luminance range", "Colour distance",
                                      "Motion amount", "External mask", "Ellipse", "Rectangle"}));
  EXPECT_EQ(set.at("debugMode").properties().getString(ofx::ParamPropChoiceOption, 3),
            "Difference x4");
}

// Without earlier frames exactly the history parameters are disabled: the
// block freeze, feedback and cadence groups, the temporal datamosh controls
// and stale patches.
TEST(Describe, HistoryParametersDisabledWithoutTemporalAccess) {
  for (bool temporal : {true, false}) {
    SCOPED_TRACE(temporal ? "temporal access" : "no temporal access");
    Session s({temporal, true});
    std::set<std::string> disabled;
    for (const Param *p : valueParams(s.described().params())) {
      // A parameter without the property is enabled, the default in OpenFX, so only those that set
      // it are looked at, and they must set it to 0.
      if (!p->properties().has(ofx::ParamPropEnabled)) continue;
      EXPECT_EQ(p->properties().getInt(ofx::ParamPropEnabled), 0);
      EXPECT_NE(p->type(), ofx::ParamTypePushButton);
      disabled.insert(p->name());
    }
    // The expected set is built from the parents, so a parameter added to one of these three
    // groups is expected to be disabled without a change here.
    std::set<std::string> history;
    for (const Param *p : valueParams(s.described().params())) {
      const std::string group = p->properties().getString(ofx::ParamPropParent);
      if (group == "freezing" || group == "feedbackGroup" || group == "cadenceGroup")
        history.insert(p->name());
    }
    // History parameters outside the three groups are listed by name; a new one of that kind has
    // to be added here.
    history.insert({"mosh", "delay", "motionMosh", "motionTrail", "motionSearch", "stale"});
    // With temporal access nothing may be disabled. Comparing whole sets catches both a history
    // parameter left enabled and another one disabled by mistake.
    EXPECT_EQ(disabled, temporal ? std::set<std::string>{} : history);
  }
}

// Compares names and their order, parameters first and then clips; types, labels and ranges are
// not part of it.
TEST(Describe, BothContextsAreDescribedAlike) {
  Session s;
  auto names = [](ofxhost::Effect &d) {
    std::vector<std::string> out;
    for (const auto &p : d.params().all())
      out.push_back(p->name());
    for (const auto &c : d.clips())
      out.push_back(c->name());
    return out;
  };
  EXPECT_EQ(names(s.described(ofx::ContextFilter)), names(s.described(ofx::ContextGeneral)));
}

// Each case makes one host call fail at a different stage of the description, from the clips
// through the parameter set to options and increments. The seven statuses all differ, so returning
// one fixed error could not pass.
TEST(Describe, HostFailuresEndTheDescription) {
  struct Case {
    const char *name;
    ofxhost::Fault fault;
  } cases[] = {
      {"mask clip", {"clipDefine", ofx::StatErrUnsupported, "Mask"}},
      {"mask components", {"propSetString", ofx::StatErrBadIndex, ofx::PropSupportedComponents, 4}},
      {"parameter set", {"getParamSet", ofx::StatErrBadHandle, "", 0}},
      {"a group", {"paramDefine", ofx::StatErrExists, "cadenceGroup"}},
      {"a parameter", {"paramDefine", ofx::StatErrMemory, "maskRotation"}},
      {"an option", {"propSetString", ofx::StatErrValue, ofx::ParamPropChoiceOption, 30}},
      {"an increment", {"propSetDouble", ofx::StatFailed, ofx::ParamPropIncrement, 7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case keeps a fault and a half-described effect from reaching the next
    // case.
    Session s;
    ofxhost::Effect &d = s.host.makeDescriptor();
    ASSERT_EQ(s.plugin.describe(d), ofx::StatOK);
    // Added only after describe has succeeded, so the fault can strike nothing but
    // describeInContext.
    s.host.addFault(c.fault);
    // The host's own status must come back unchanged, not replaced by a general failure: a
    // "maskRotation" refused with StatErrMemory has to yield StatErrMemory.
    EXPECT_EQ(s.plugin.describeInContext(d, ofx::ContextFilter), c.fault.status);
  }
}

} // namespace
} // namespace zarvik::test
