// The render action through the bundle: the identity pass-through, history
// frames, the scene-change guard, the external mask and abort.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/shell/MovingClip.h"
#include "tests/shell/PluginFixture.h"

using namespace zarvik::test;
using ofxhost::Depth;
using ofxhost::Rgba;

// An identity copies the source bytes as they are (no conversion) and fetches
// neither history nor mask; with another output format the engine path runs.
TEST(Render, IdentityPassThrough) {
  Loaded p;
  p.set("selection", 4); // external mask, connected and delivering
  p.clip("Mask").setConnected(true);
  p.clip("Mask").setImage(5, makeImage(Depth::Byte, {0, 0, 2, 1}));
  p.clip("Source").setFrameRange(0, 10);
  auto source = makeImage(Depth::Short, {0, 0, 2, 1}, unpremult);
  // Colour under zero alpha survives only a byte copy.
  putRaw(*source, 0, 0, {1000, 2000, 3000, 0});
  putRaw(*source, 1, 0, {65535, 1, 2, 3});
  p.clip("Source").setImage(5, source);

  auto same = makeImage(Depth::Short, {0, 0, 2, 1}, unpremult);
  ASSERT_EQ(p.effect->render(5, same), ofx::StatOK);
  EXPECT_EQ(getRaw(*same, 0, 0), (Raw{1000, 2000, 3000, 0}));
  EXPECT_EQ(getRaw(*same, 1, 0), (Raw{65535, 1, 2, 3}));
  EXPECT_EQ(p.clip("Source").fetchTimes(), std::vector<double>{5});
  EXPECT_EQ(p.clip("Mask").fetches(), 0);

  auto other = makeImage(Depth::Short, {0, 0, 2, 1}, premult);
  ASSERT_EQ(p.effect->render(5, other), ofx::StatOK);
  EXPECT_EQ(getRaw(*other, 0, 0), (Raw{0, 0, 0, 0})); // premultiplied on the way in
  EXPECT_EQ(getRaw(*other, 1, 0), (Raw{3, 0, 0, 3}));
  p.expectBalanced();
}

// A value that is not a number is refused with kOfxStatErrValue, and the user
// reads which control holds it until a render succeeds. Integer, choice and
// boolean controls cross the interface as ints, so a host cannot hand them a
// non-finite value: what it stores instead is clamped and rendered.
TEST(Render, NonFiniteValueIsNamed) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    double value;
    const char *message; // null: the render succeeds
  } cases[] = {
      {"tear", nan, "Zarvik cannot render: Tearing is not a number."},
      {"mix", inf, "Zarvik cannot render: Mix is infinite."},
      {"maskRotation", -inf, "Zarvik cannot render: Shape Rotation is infinite."},
      {"span", inf, nullptr},
      {"direction", nan, nullptr},
      {"cutGuard", -inf, nullptr},
  };
  const OfxRectI bounds{0, 0, 3, 2};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded p;
    fullPathUnchanged(p);
    p.clip("Source").setImage(0, makeImage(Depth::Float, bounds));
    p.effect->param(c.name).forceValue(c.value);
    const OfxStatus status = p.effect->render(0, makeImage(Depth::Float, bounds));
    const auto shown = p.host.persistentMessage(p.effect->effect());
    p.expectBalanced();
    if (!c.message) {
      EXPECT_EQ(status, ofx::StatOK);
      EXPECT_FALSE(shown);
      continue;
    }
    EXPECT_EQ(status, ofx::StatErrValue);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, ofx::MessageError);
    EXPECT_EQ(shown->text, c.message);
    p.effect->param(c.name).forceValue(std::nullopt);
    EXPECT_EQ(p.effect->render(0, makeImage(Depth::Float, bounds)), ofx::StatOK);
    EXPECT_FALSE(p.host.persistentMessage(p.effect->effect()));
  }
}

namespace {

// A cadence hold of period 4 at frame 10 shows frame 8 when it arrives; the
// source is opaque, so the output is frame 8's pixels exactly, or the current
// frame's when the history frame is left out.
struct CadenceScene {
  Loaded p;
  std::shared_ptr<ofxhost::Image> output;
  explicit CadenceScene(bool temporal) : p(temporal) {
    p.set("cadence", 1);
    p.set("cadencePeriod", 4);
    p.clip("Source").setFrameRange(0, 20);
    output = makeImage(Depth::Float, {0, 0, 4, 2});
  }
  void frame(double time, OfxRectI bounds, Rgba value) const {
    auto image = makeImage(Depth::Float, bounds);
    image->fill(value);
    p.clip("Source").setImage(time, image);
  }
};

} // namespace

TEST(Render, HistoryFrames) {
  const OfxRectI bounds{0, 0, 4, 2};
  const Rgba current{0.9f, 0.8f, 0.7f, 1}, earlier{0.92f, 0.78f, 0.72f, 1}, black{0, 0, 0, 1};
  // clang-format off
  struct Case {
    const char *name;
    bool present;
    OfxRectI historyBounds;
    Rgba history;
    int cutGuard;
    bool used;
  } cases[] = {
      {"delivered and used", true, bounds, earlier, 0, true},
      {"missing", false, bounds, earlier, 0, false},
      {"other size", true, {0, 0, 4, 3}, earlier, 0, false},
      {"other offset", true, {1, 0, 5, 2}, earlier, 0, false},
      {"across a cut, guard off", true, bounds, black, 0, true},
      {"across a cut, guard on", true, bounds, black, 1, false},
      {"similar frame, guard on", true, bounds, earlier, 1, true},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CadenceScene s(true);
    s.p.set("cutGuard", c.cutGuard);
    s.p.set("cutThreshold", 0.05);
    s.frame(10, bounds, current);
    if (c.present) s.frame(8, c.historyBounds, c.history);
    ASSERT_EQ(s.p.effect->render(10, s.output), ofx::StatOK);
    const std::vector<double> fetched =
        c.present ? std::vector<double>{10, 8} : std::vector<double>{10};
    EXPECT_EQ(s.p.clip("Source").fetchTimes(), fetched);
    const Rgba want = c.used ? c.history : current;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(s.output->get(x, y), want) << x << "," << y;
    s.p.expectBalanced();
  }
}

// History frames are read in the host's memory (premultiplied float) or
// converted once and kept for the next render while the host hands out the
// same image again under the same identifier. Pixels changed under the same
// pointer are never served stale: the host's identifier changes with them,
// and without an identifier nothing is kept. A host that keeps its
// identifier across a change gets the frame it promised was the same.
TEST(Render, HistoryReuse) {
  const OfxRectI bounds{0, 0, 4, 2};
  const Rgba first{0.2f, 0.4f, 0.6f, 1}, second{0.8f, 0.6f, 0.4f, 1}, third{0.4f, 0.2f, 1, 1};
  struct Case {
    const char *name;
    Depth depth;
    const std::string &state;
    bool identifiers;
  } cases[] = {
      {"8-bit", Depth::Byte, premult, true},
      {"8-bit, no identifiers", Depth::Byte, premult, false},
      {"16-bit", Depth::Short, premult, true},
      {"float un-premultiplied", Depth::Float, unpremult, true},
      {"float premultiplied, read in place", Depth::Float, premult, true},
      {"float premultiplied, no identifiers", Depth::Float, premult, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded p(true, 2, c.identifiers);
    p.set("cadence", 1);
    p.set("cadencePeriod", 4);
    p.clip("Source").setFrameRange(0, 20);
    auto current = makeImage(c.depth, bounds, c.state);
    current->fill({0.5f, 0.5f, 0.5f, 1});
    p.clip("Source").setImage(10, current);
    auto history = makeImage(c.depth, bounds, c.state);
    p.clip("Source").setImage(8, history);
    const auto shows = [&](const Rgba &want) {
      auto output = makeImage(Depth::Float, bounds);
      ASSERT_EQ(p.effect->render(10, output), ofx::StatOK);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
          EXPECT_EQ(output->get(x, y), want) << x << "," << y;
    };
    history->fill(first);
    shows(first);
    shows(first);
    // Through the image's accessors, and straight into its bytes.
    history->fill(second);
    shows(second);
    const std::vector<unsigned char> secondBytes = history->memory();
    history->fill(third);
    const std::vector<unsigned char> thirdBytes = history->memory();
    history->memory() = secondBytes;
    shows(second);
    history->memory() = thirdBytes;
    shows(third);
    if (c.identifiers) {
      history->fixIdentifier("kept");
      shows(third);
      history->fill(first);
      const bool convertedBefore = c.depth != Depth::Float || c.state != premult;
      shows(convertedBefore ? third : first);
      history->fixIdentifier("changed");
      shows(first);
    }
    EXPECT_EQ(p.clip("Source").fetches(), p.clip("Source").releases());
  }
}

// A history or mask fetch that fails for another reason than a missing image
// fails the render with the host's code, and still releases every image.
TEST(Render, OptionalFetchFailures) {
  for (const char *clip : {"Source", "Mask"}) {
    SCOPED_TRACE(clip);
    CadenceScene s(true);
    s.p.set("selection", 4);
    s.p.clip("Mask").setConnected(true);
    s.p.clip("Mask").setImage(10, makeImage(Depth::Byte, {0, 0, 4, 2}));
    s.frame(10, {0, 0, 4, 2}, {0.5f, 0.5f, 0.5f, 1});
    s.frame(8, {0, 0, 4, 2}, {0.4f, 0.5f, 0.5f, 1});
    // The second source fetch is the history frame; the mask's is its first.
    const int nth = std::string(clip) == "Source" ? 2 : 1;
    s.p.host.addFault({"clipGetImage", ofx::StatErrUnknown, clip, nth});
    EXPECT_EQ(s.p.effect->render(10, s.output), ofx::StatErrUnknown);
    s.p.expectBalanced();
  }
}

// The motion view wants the previous frame whatever the host grants; only a
// host with temporal clip access is asked for it.
TEST(Render, NoHistoryWithoutTemporalAccess) {
  for (const bool temporal : {true, false}) {
    SCOPED_TRACE(temporal ? "temporal access" : "no temporal access");
    CadenceScene s(temporal);
    s.p.set("debugMode", 2);
    s.frame(10, {0, 0, 4, 2}, {0.5f, 0.5f, 0.5f, 1});
    s.frame(9, {0, 0, 4, 2}, {0.4f, 0.5f, 0.5f, 1});
    ASSERT_EQ(s.p.effect->render(10, s.output), ofx::StatOK);
    EXPECT_EQ(s.p.clip("Source").fetchTimes(),
              temporal ? (std::vector<double>{10, 9}) : (std::vector<double>{10}));
    s.p.expectBalanced();
  }
}

// The selection-matte view shows the external mask where the render uses it:
// placed by canvas coordinates, never stretched, empty where it is missing.
TEST(Render, ExternalMask) {
  const OfxRectI bounds{10, 20, 14, 22};
  // clang-format off
  struct Case {
    const char *name;
    int selection;
    bool connected;
    bool alphaOnly;
    OfxRectI maskBounds;
    Raw value;
    std::vector<float> matte; // row 0 then row 1
    int maskFetches;
    double maskTime = 0; // of the mask image; the render is at 0
  } cases[] = {
      {"alpha mask inside",
       4, true, true, {11, 21, 13, 22}, {255, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 1, 0}, 1},
      {"RGBA mask overhanging the left",
       4, true, false, {8, 20, 12, 21}, {0, 0, 0, 0.5}, {0.5, 0.5, 0, 0, 0, 0, 0, 0}, 1},
      {"mask not connected",
       4, false, true, bounds, {255, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"other selection mode", 5, true, true, bounds, {255, 0, 0, 0}, {}, 0},
      {"no mask image at this time",
       4, true, true, bounds, {255, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded p;
    p.set("debugMode", 1);
    p.set("selection", c.selection);
    auto source = makeImage(Depth::Float, bounds);
    fill(*source);
    p.clip("Source").setImage(0, source);
    auto mask = makeImage(c.alphaOnly ? Depth::Byte : Depth::Float, c.maskBounds, premult, 0,
                          c.alphaOnly ? ofxhost::Components::Alpha : ofxhost::Components::RGBA);
    const OfxRectI &m = c.maskBounds;
    for (int y = m.y1; y < m.y2; ++y)
      for (int x = m.x1; x < m.x2; ++x)
        putRaw(*mask, x, y, c.value);
    p.clip("Mask").setConnected(c.connected);
    p.clip("Mask").setImage(c.maskTime, mask);
    auto output = makeImage(Depth::Float, bounds);
    ASSERT_EQ(p.effect->render(0, output), ofx::StatOK);
    EXPECT_EQ(p.clip("Mask").fetches(), c.maskFetches);
    for (std::size_t i = 0; i < c.matte.size(); ++i) {
      const Rgba got = output->get(bounds.x1 + int(i % 4), bounds.y1 + int(i / 4));
      EXPECT_EQ(got, (Rgba{c.matte[i], c.matte[i], c.matte[i], 1})) << "pixel " << i;
    }
    p.expectBalanced();
  }
}

// A render the engine refuses (a render scale beyond its range) answers
// failure and leaves the output as it was, the rows outside the source too.
TEST(Render, ARefusedRenderWritesNothing) {
  for (const OfxPointD scale : {OfxPointD{1e180, 1}, OfxPointD{1, 17}}) {
    Loaded p;
    p.set("noise", 0.5);
    p.clip("Source").setImage(0, makeImage(Depth::Float, {0, 0, 4, 2}));
    auto output = makeImage(Depth::Float, {0, -1, 4, 3});
    output->fill(Rgba{0.25f, 0.25f, 0.25f, 0.25f});
    const std::vector<unsigned char> before = output->memory();
    EXPECT_NE(p.effect->render(0, output, std::nullopt, scale), ofx::StatOK);
    EXPECT_EQ(output->memory(), before);
    p.expectBalanced();
  }
}

// An abort at any poll of a render, on the engine path with history and mask
// or on the pass-through, answers 0 and releases every image.
TEST(Render, AbortAtEveryPoll) {
  for (const bool identity : {false, true}) {
    SCOPED_TRACE(identity ? "pass-through" : "engine path");
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      CadenceScene s(true);
      if (!identity) {
        s.p.set("selection", 4);
        s.p.clip("Mask").setConnected(true);
        s.p.clip("Mask").setImage(10, makeImage(Depth::Byte, {0, 0, 4, 2}));
      } else {
        s.p.set("cadence", 0);
      }
      s.frame(10, {0, 0, 4, 2}, {0.5f, 0.5f, 0.5f, 1});
      s.frame(8, {0, 0, 4, 2}, {0.4f, 0.5f, 0.5f, 1});
      s.p.host.abortAfter(k);
      const int before = s.p.host.abortPolls();
      ASSERT_EQ(s.p.effect->render(10, s.output), ofx::StatOK);
      s.p.expectBalanced();
      const int polls = s.p.host.abortPolls() - before;
      if (polls < k) break; // this render finished before the k-th poll
      ASSERT_LT(k, 1000);
    }
  }
}

// A host that grants temporal access but hands out the current frame for
// every earlier time: the history effects see a still picture and render
// exactly as on a clip that does not move (echoes and simulated datamosh
// still show; freezes, motion datamosh, stale patches and cadence holds
// cannot).
TEST(Render, HistoryFromAHostThatServesTheCurrentFrame) {
  const MovingClip clip{48, 32};
  const auto render = [&](ofxhost::HostOptions options, bool still, const char *name) {
    Session session(options);
    const auto effect = session.instance();
    ofxhost::Clip &source = effect->clip("Source");
    for (int t = 0; t < clip.length; ++t)
      source.setImage(t, clip.image(still ? 10 : t));
    source.setFrameRange(0, clip.length - 1);
    effect->setValue(name, 1);
    auto output = outputImage(clip.width, clip.height);
    EXPECT_EQ(effect->render(10, output), ofx::StatOK);
    EXPECT_GT(source.fetches(), 1);
    EXPECT_EQ(source.fetches(), source.releases());
    return imageBytes(*output);
  };
  ofxhost::HostOptions current;
  current.historyIsCurrent = true;
  for (const char *name : {"mosh", "motionMosh", "freeze", "feedback", "stale", "cadence"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> served = render(current, false, name);
    EXPECT_TRUE(served == render({}, true, name));
    EXPECT_FALSE(served == render({}, false, name));
  }
}
