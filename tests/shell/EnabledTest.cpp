// Controls that cannot act are shown disabled on the instance, and the ones
// shown disabled indeed change nothing in the picture.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/shell/PluginFixture.h"

using namespace zarvik::test;
using ofxhost::Depth;

namespace {

const std::set<std::string> burstTiming{"burstPeriod", "burstAttack", "burstSustain", "burstDecay",
                                        "burstOffset"};
const std::set<std::string> range{"selectLow", "selectHigh"};
const std::set<std::string> key{"keyR", "keyG", "keyB", "keyTolerance"};
const std::set<std::string> shape{"maskCenterX", "maskCenterY", "maskWidth", "maskHeight",
                                  "maskRotation"};

std::set<std::string> unite(std::initializer_list<std::set<std::string>> parts) {
  std::set<std::string> out;
  for (const auto &p : parts)
    out.insert(p.begin(), p.end());
  return out;
}

// The instance's parameters whose enabled property says 0.
std::set<std::string> disabled(const Loaded &p) {
  std::set<std::string> out;
  for (const auto &param : p.effect->effect().params().all()) {
    const auto &props = param->properties();
    if (props.has(ofx::ParamPropEnabled) && props.getInt(ofx::ParamPropEnabled) == 0)
      out.insert(param->name());
  }
  return out;
}

// What a user edit of governing controls leaves shown disabled.
struct Setting {
  const char *name;
  double value;
};

void edit(const Loaded &p, const std::vector<Setting> &settings) {
  for (const Setting &s : settings) {
    p.set(s.name, s.value);
    ASSERT_EQ(p.effect->instanceChanged(s.name), ofx::StatReplyDefault) << s.name;
  }
}

struct Case {
  const char *name;
  std::vector<Setting> settings;
  std::set<std::string> disabled;
};

const std::vector<Case> &cases() {
  static const std::vector<Case> all{
      {"defaults",
       {},
       unite({burstTiming, {"burstChance", "dither", "softness"}, range, key, shape})},
      {"periodic bursts",
       {{"burstMode", 1}},
       unite({{"burstChance", "dither", "softness"}, range, key, shape})},
      {"seeded bursts", {{"burstMode", 2}}, unite({{"dither", "softness"}, range, key, shape})},
      {"eight levels",
       {{"levels", 8}},
       unite({burstTiming, {"burstChance", "softness"}, range, key, shape})},
      {"luminance range",
       {{"selection", 1}},
       unite({burstTiming, {"burstChance", "dither"}, key, shape})},
      {"colour distance",
       {{"selection", 2}},
       unite({burstTiming, {"burstChance", "dither"}, range, shape})},
      {"motion amount",
       {{"selection", 3}},
       unite({burstTiming, {"burstChance", "dither"}, key, shape})},
      {"external mask",
       {{"selection", 4}},
       unite({burstTiming, {"burstChance", "dither", "softness"}, range, key, shape})},
      {"ellipse", {{"selection", 5}}, unite({burstTiming, {"burstChance", "dither"}, range, key})},
      {"rectangle",
       {{"selection", 6}},
       unite({burstTiming, {"burstChance", "dither"}, range, key})},
      {"back to the whole image",
       {{"selection", 5}, {"selection", 0}},
       unite({burstTiming, {"burstChance", "dither", "softness"}, range, key, shape})},
  };
  return all;
}

TEST(Enabled, FollowsTheGoverningControls) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    Loaded p;
    edit(p, c.settings);
    EXPECT_EQ(disabled(p), c.disabled);
  }
}

// The values a project was saved with decide at instance creation; the
// values themselves are never written.
TEST(Enabled, InstanceCreationReadsTheValues) {
  Loaded p;
  ofxhost::Effect &descriptor = p.effect->descriptor();
  // A second instance whose values the host set before creating it.
  ofxhost::Effect &e = p.host.makeInstance(descriptor, ofx::ContextFilter);
  e.params().at("selection").setValue(6);
  e.params().at("burstMode").setValue(2);
  ASSERT_EQ(p.plugin.createInstance(e), ofx::StatOK);
  std::set<std::string> shown;
  for (const auto &param : e.params().all())
    if (param->properties().has(ofx::ParamPropEnabled) &&
        param->properties().getInt(ofx::ParamPropEnabled) == 0)
      shown.insert(param->name());
  EXPECT_EQ(shown, unite({{"dither"}, range, key}));
  EXPECT_TRUE(p.host.writes().empty());
  ASSERT_EQ(p.plugin.destroyInstance(e), ofx::StatOK);
  p.host.destroyEffect(e);
}

// A look may switch a governor: after the button press the rules are read
// again, and history controls stay disabled on a host without earlier frames.
TEST(Enabled, FollowsLooksAndKeepsHistoryControlsDisabled) {
  for (bool temporal : {true, false}) {
    SCOPED_TRACE(temporal ? "temporal access" : "no temporal access");
    Loaded p(temporal);
    const std::set<std::string> before = disabled(p);
    EXPECT_TRUE(before.count("burstPeriod"));
    EXPECT_EQ(before.count("feedbackTaps"), temporal ? 0u : 1u);
    // "Impact Bursts" gates its damage with bursts.
    p.set("presetChoice", 7);
    ASSERT_EQ(p.effect->press("applyPreset"), ofx::StatOK);
    ASSERT_NE(p.effect->param("burstMode").value(0), 0);
    const std::set<std::string> after = disabled(p);
    EXPECT_FALSE(after.count("burstPeriod"));
    EXPECT_EQ(after.count("feedbackTaps"), temporal ? 0u : 1u);
  }
}

// A host that refuses the property changes nothing else.
TEST(Enabled, RefusedPropertyIsNoFailure) {
  Loaded p;
  p.host.addFault({"propSetInt", ofx::StatErrUnsupported, ofx::ParamPropEnabled});
  p.set("selection", 5);
  EXPECT_EQ(p.effect->instanceChanged("selection"), ofx::StatReplyDefault);
  p.set("presetChoice", 7);
  EXPECT_EQ(p.effect->press("applyPreset"), ofx::StatOK);
}

// Every control shown disabled is inert: at its range's ends it renders the
// same pixels, at several times.
TEST(Enabled, DisabledControlsChangeNothing) {
  const OfxRectI bounds{0, 0, 24, 16};
  auto source = makeImage(Depth::Float, bounds);
  fill(*source);
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    Loaded p;
    p.clip("Source").setFrameRange(0, 60);
    p.clip("Source").setImage(0, source);
    p.set("noise", 0.6);
    p.set("levels", 256);
    edit(p, c.settings);
    for (const double time : {0.0, 3.0, 9.0, 40.0}) {
      p.clip("Source").clearImages();
      p.clip("Source").setImage(time, source);
      auto render = [&] {
        auto out = makeImage(Depth::Float, bounds);
        EXPECT_EQ(p.effect->render(time, out), ofx::StatOK);
        return out->memory();
      };
      const auto expected = render();
      for (const std::string &name : disabled(p)) {
        ofxhost::Param &param = p.effect->param(name);
        const double kept = param.value(time);
        for (const char *end : {ofx::ParamPropMin, ofx::ParamPropMax}) {
          const auto &props = param.properties();
          param.setValue(param.isDouble() ? props.getDouble(end) : props.getInt(end));
          EXPECT_TRUE(render() == expected) << name << " at " << end << ", time " << time;
        }
        param.setValue(kept);
      }
    }
  }
}

} // namespace
