// An allocation that fails inside an action makes the action answer
// ofx::StatErrMemory and leaves nothing behind: the plug-in holds the same
// bytes as before, every host image is released and no undo group stays open.
// Each action is run once to count its allocations, then once per allocation
// with that one failing.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/shell/MovingClip.h"
#include "tests/shell/Session.h"
#include "tests/stress/Allocations.h"

using namespace zarvik::test;
using namespace zarvik::stress;

namespace {

using Bytes = std::vector<unsigned char>;

// Large enough that row jobs run on the worker pool, so that allocations on
// worker threads fail too.
const MovingClip clip{208, 160};
constexpr double renderTime = 12;

// One loaded plug-in for the whole program: the worker pool it starts stays
// alive between actions, so its memory is not mistaken for a leak.
Session &session() {
  static Session *s = [] {
    auto *created = new Session;
    watchLibrary(ZARVIK_BUNDLE_BINARY);
    return created;
  }();
  return *s;
}

// The state one action runs against: a described and created instance on the
// moving clip with a look that reads many history frames.
struct Stage {
  std::unique_ptr<ofxhost::EffectInstance> effect;
  std::shared_ptr<ofxhost::Image> output;
  ofxhost::Effect *descriptor = nullptr;
  ofxhost::Effect *created = nullptr; // a second instance, made by the action
  bool alive = false;                 // the plug-in holds a record for it

  Stage() : effect(session().instance()), output(outputImage(clip.width, clip.height)) {
    clip.serve(effect->clip("Source"));
    for (const auto &[name, value] : busyLook)
      effect->setValue(name, value);
  }
  ~Stage() {
    ofxhost::Host &host = session().host;
    if (alive) {
      EXPECT_EQ(session().plugin.destroyInstance(*created), ofx::StatOK);
    }
    if (created) host.destroyEffect(*created);
    if (descriptor) host.destroyEffect(*descriptor);
  }

  static constexpr std::pair<const char *, double> busyLook[] = {
      {"motionMosh", 0.6},  {"freeze", 0.5},     {"feedback", 0.6},    {"stale", 0.4},
      {"compression", 0.3}, {"cadence", 0.5},    {"redRate", 3},       {"sort", 0.4},
      {"melt", 0.3},        {"signalLoss", 0.4}, {"noise", 0.2},       {"pixelSize", 2},
      {"mix", 0.8},         {"selection", 1},    {"crtCurvature", 0.3}};
};

struct Action {
  const char *name;
  std::function<void(Stage &)> prepare; // runs before the failure is armed
  std::function<OfxStatus(Stage &)> run;
  bool changesMemory = false; // a successful run takes or frees plug-in memory
  OfxStatus success = ofx::StatOK;
};

void nothing(Stage &) {}
OfxStatus render(Stage &s) { return s.effect->render(renderTime, s.output); }
ofxhost::Plugin &plugin() { return session().plugin; }

const Action actions[] = {
    {"describe", [](Stage &s) { s.descriptor = &session().host.makeDescriptor(); },
     [](Stage &s) { return plugin().describe(*s.descriptor); }},
    {"describe in context",
     [](Stage &s) {
       s.descriptor = &session().host.makeDescriptor();
       EXPECT_EQ(plugin().describe(*s.descriptor), ofx::StatOK);
     },
     [](Stage &s) { return plugin().describeInContext(*s.descriptor, ofx::ContextGeneral); }},
    {"create instance",
     [](Stage &s) {
       s.created = &session().host.makeInstance(s.effect->descriptor(), ofx::ContextFilter);
     },
     [](Stage &s) {
       const OfxStatus st = plugin().createInstance(*s.created);
       s.alive = st == ofx::StatOK;
       return st;
     },
     true},
    {"destroy instance",
     [](Stage &s) {
       s.created = &session().host.makeInstance(s.effect->descriptor(), ofx::ContextFilter);
       s.alive = plugin().createInstance(*s.created) == ofx::StatOK;
     },
     [](Stage &s) {
       const OfxStatus st = plugin().destroyInstance(*s.created);
       s.alive = st != ofx::StatOK;
       return st;
     },
     true},
    {"frames needed", nothing, [](Stage &s) { return s.effect->framesNeeded(renderTime).status; }},
    {"is identity", nothing, [](Stage &s) { return s.effect->isIdentity(renderTime).status; },
     false, ofx::StatReplyDefault},
    {"render", nothing, render},
    {"render, identity pass-through", [](Stage &s) { s.effect->setValue("mix", 0); }, render},
    {"Mutate", nothing, [](Stage &s) { return s.effect->press("mutate"); }},
    {"Apply Look", [](Stage &s) { s.effect->setValue("presetChoice", 11); },
     [](Stage &s) { return s.effect->press("applyPreset"); }},
    {"Reset Effects", nothing, [](Stage &s) { return s.effect->press("resetLook"); }},
};

// What an action left behind.
struct Outcome {
  OfxStatus status;
  Bytes output;
  std::vector<double> values; // every parameter of the instance
  std::string shown;          // the instance's persistent message
};

Outcome runAction(const Action &a, std::int64_t failing, std::int64_t *made = nullptr) {
  Stage stage;
  a.prepare(stage);
  const std::int64_t bytes = pluginBytes();
  const std::int64_t before = pluginAllocations();
  failAllocation(failing);
  Outcome o{a.run(stage), {}, {}, {}};
  failAllocation(0);
  if (made) *made = pluginAllocations() - before;
  if (o.status != a.success || !a.changesMemory) {
    EXPECT_EQ(pluginBytes(), bytes) << "bytes held by the plug-in after the action";
  }
  for (const auto &c : stage.effect->effect().clips())
    EXPECT_EQ(c->fetches(), c->releases()) << "clip " << c->name();
  EXPECT_EQ(session().host.openEditGroups(), 0);
  o.output = imageBytes(*stage.output);
  for (const auto *p : valueParams(stage.effect->effect().params()))
    o.values.push_back(p->value(renderTime));
  if (const auto m = session().host.persistentMessage(stage.effect->effect())) o.shown = m->text;
  return o;
}

} // namespace

TEST(AllocationFailure, EveryActionAnswersMemoryErrorAndLeaksNothing) {
  session();
  {
    // A first render starts the worker pool.
    Stage stage;
    ASSERT_EQ(render(stage), ofx::StatOK);
  }
  for (const Action &a : actions) {
    SCOPED_TRACE(a.name);
    std::int64_t made = 0;
    const Outcome reference = runAction(a, 0, &made);
    ASSERT_EQ(reference.status, a.success);
    int failures = 0;
    for (std::int64_t k = 1; k <= made; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(made));
      const Outcome o = runAction(a, k);
      if (!allocationFailed()) {
        // Worker threads may allocate less in another run.
        EXPECT_EQ(o.status, a.success);
        continue;
      }
      ++failures;
      // A failure the plug-in can work around must not change the result.
      if (o.status == a.success) {
        EXPECT_TRUE(o.output == reference.output);
        EXPECT_TRUE(o.values == reference.values);
      } else {
        EXPECT_EQ(o.status, ofx::StatErrMemory);
        if (std::string_view(a.name).starts_with("render")) {
          EXPECT_EQ(o.shown, "Zarvik ran out of memory while rendering this frame.");
        }
      }
    }
    std::cout << a.name << ": " << made << " plug-in allocations, " << failures
              << " of them failed in turn\n";
  }
}

// The worker pool starts with the first parallel job after Load. A failure
// while it starts leaves fewer workers, or none, and the same pixels; any
// other failure answers ofx::StatErrMemory; and Unload gives back everything.
TEST(AllocationFailure, PoolStart) {
  Session &s = session();
  Bytes reference;
  {
    Stage stage;
    ASSERT_EQ(render(stage), ofx::StatOK);
    reference = imageBytes(*stage.output);
  }
  // The pool's allocations come first in a render after Load.
  for (std::int64_t k = 1; k <= 32; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    ASSERT_EQ(s.plugin.unload(), ofx::StatOK);
    ASSERT_EQ(s.plugin.load(), ofx::StatOK);
    const std::int64_t bytes = pluginBytes();
    {
      Stage stage;
      failAllocation(k);
      const OfxStatus status = render(stage);
      failAllocation(0);
      if (status == ofx::StatOK)
        EXPECT_TRUE(imageBytes(*stage.output) == reference);
      else
        EXPECT_EQ(status, ofx::StatErrMemory);
    }
    ASSERT_EQ(s.plugin.unload(), ofx::StatOK);
    EXPECT_EQ(pluginBytes(), bytes);
    ASSERT_EQ(s.plugin.load(), ofx::StatOK);
  }
}
