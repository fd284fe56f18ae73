// The plug-in's peak heap during one 3840 x 2160 float render that reads
// twelve history frames, against what the design allows: the history frames,
// the current frame, the working frame (a copy of the current one, since the
// final mix needs the untouched source), one scratch frame, and a quarter
// frame for per-pass buffers (motion field, luminance rows, tables); with an
// external mask, one frame more for the mask converted to the source's frame.
// The host hands out history images one at a time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Temporal.h"
#include "tests/shell/MovingClip.h"
#include "tests/shell/Session.h"
#include "tests/shell/SettingsFields.h"
#include "tests/stress/Allocations.h"

using namespace zarvik;
using namespace zarvik::test;
using namespace zarvik::stress;

namespace {

constexpr double mib = 1024.0 * 1024.0;

// Source images made when fetched and freed when released, counting how many
// history images are out at once.
struct CountingSource {
  MovingClip clip;
  double renderTime;
  std::atomic<int> history{0};
  std::atomic<int> mostHistory{0};

  std::shared_ptr<ofxhost::Image> operator()(double time) {
    if (time < 0 || time >= clip.length || time != double(int(time))) return nullptr;
    ofxhost::ImageFormat format;
    format.bounds = {0, 0, clip.width, clip.height};
    const bool isHistory = time != renderTime;
    if (isHistory) {
      const int now = ++history;
      if (now > mostHistory) mostHistory = now;
    }
    std::shared_ptr<ofxhost::Image> image(new ofxhost::Image(format),
                                          [this, isHistory](ofxhost::Image *i) {
                                            delete i;
                                            if (isHistory) --history;
                                          });
    clip.fill(*image, int(time));
    return image;
  }
};

} // namespace

TEST(PeakMemory, UltraHdFloatRenderWithTwelveHistoryFrames) {
  using Values = std::vector<std::pair<const char *, double>>;
  // Motion reference, delay frame, freeze buckets, four echo taps and three
  // cadence channels; a mix below 1 keeps the source for the final pass, and
  // compression works through the scratch frame.
  const Values look = {{"motionMosh", 0.7},   {"delay", 4},        {"freeze", 0.6},
                       {"freezePeriod", 15},  {"feedback", 0.6},   {"feedbackTaps", 4},
                       {"feedbackStep", 5},   {"cadence", 0.5},    {"cadenceMode", 2},
                       {"cadencePeriod", 10}, {"redRate", 2},      {"greenRate", 4},
                       {"blueRate", 7},       {"stale", 0.3},      {"compression", 0.3},
                       {"mix", 0.9},          {"historyLimit", 12}};
  constexpr double time = 33;
  Settings s;
  for (const auto &[name, value] : look) {
    const SettingsField *f = findField(name);
    ASSERT_NE(f, nullptr) << name;
    if (f->real)
      s.*f->real = value;
    else
      s.*f->integer = std::int32_t(value);
  }
  CountingSource source{{3840, 2160, 48, -1}, time};
  ASSERT_EQ(temporalPlan(s, time, 0, source.clip.length - 1).historyTimes.size(), 12u);
  const std::int64_t frame = std::int64_t(source.clip.width) * source.clip.height * 16;

  struct Case {
    const char *name;
    bool mask; // an 8-bit alpha mask of the source's size, selection "External mask"
  } cases[] = {{"no mask", false}, {"external mask", true}};
  Session session;
  watchLibrary(ZARVIK_BUNDLE_BINARY);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto effect = session.instance();
    for (const auto &[name, value] : look)
      effect->setValue(name, value);
    ofxhost::Clip &clip = effect->clip("Source");
    clip.setProvider([&source](double t) { return source(t); });
    clip.setFrameRange(0, source.clip.length - 1);
    if (c.mask) {
      ofxhost::ImageFormat format;
      format.depth = ofxhost::Depth::Byte;
      format.components = ofxhost::Components::Alpha;
      format.bounds = {0, 0, source.clip.width, source.clip.height};
      auto mask = std::make_shared<ofxhost::Image>(format);
      mask->fill({0, 0, 0, 0.5f});
      effect->clip("Mask").setImage(time, mask);
      effect->clip("Mask").setConnected(true);
      effect->setValue("selection", 4);
    }
    auto output = outputImage(source.clip.width, source.clip.height);

    const std::int64_t before = pluginBytes();
    resetPeak();
    ASSERT_EQ(effect->render(time, output), ofx::StatOK);
    const std::int64_t peak = pluginPeak() - before;
    EXPECT_EQ(clip.fetches(), 13);
    EXPECT_EQ(clip.releases(), 13);
    EXPECT_EQ(effect->clip("Mask").fetches(), c.mask ? 1 : 0);
    EXPECT_EQ(source.mostHistory.load(), 1) << "history images held from the host at once";

    const std::int64_t bound = (12 + 3 + (c.mask ? 1 : 0)) * frame + frame / 4;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << c.name << ": plug-in peak heap " << double(peak) / mib
              << " MiB = " << double(peak) / double(frame) << " frames of " << double(frame) / mib
              << " MiB; bound " << double(bound) / mib << " MiB; process peak RSS "
              << double(usage.ru_maxrss) / 1024.0 << " MiB\n";
    RecordProperty(std::string(c.mask ? "mask" : "plain") + "PeakBytes", std::to_string(peak));
    EXPECT_LE(peak, bound);
    // History frames at least are held together while the engine runs.
    EXPECT_GE(peak, 12 * frame);
    // Frame blocks kept for the next render go back when the host asks.
    EXPECT_GT(pluginBytes() - before, frame);
    EXPECT_EQ(session.plugin.action(ofx::ActionPurgeCaches, effect->effect().handle()),
              ofx::StatOK);
    EXPECT_LT(pluginBytes() - before, frame / 1024);
  }
  session.plugin.unload();
}
