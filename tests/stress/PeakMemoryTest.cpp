// The plug-in's peak heap during one 3840 x 2160 render that reads twelve
// history frames, against what the design allows: the current frame, the
// working frame (a copy of the current one, since the final mix needs the
// untouched source), one scratch frame, and a quarter frame for per-pass
// buffers (motion field, luminance rows, tables); with an external mask, one
// frame more for the mask converted to the source's frame. Float history is
// read in the host's memory, all twelve images held at once; 8-bit history is
// converted, one host image at a time, and the twelve frames count as well.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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
  ofxhost::Depth depth = ofxhost::Depth::Float;
  std::atomic<int> history{0};
  std::atomic<int> mostHistory{0};

  // The clip's frame t in an 8-bit image, row by row.
  void fillBytes(ofxhost::Image &image, int t) const {
    std::vector<unsigned char> row(std::size_t(clip.width) * 4);
    const auto byte = [](float v) {
      return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    for (int y = 0; y < clip.height; ++y) {
      for (int x = 0; x < clip.width; ++x) {
        const Pixel p = clip.pixel(x, y, t);
        const unsigned char bytes[4] = {byte(p.r), byte(p.g), byte(p.b), byte(p.a)};
        std::memcpy(row.data() + std::size_t(x) * 4, bytes, 4);
      }
      std::memcpy(image.pixel(0, y), row.data(), row.size());
    }
  }

  std::shared_ptr<ofxhost::Image> operator()(double time) {
    if (time < 0 || time >= clip.length || time != double(int(time))) return nullptr;
    ofxhost::ImageFormat format;
    format.bounds = {0, 0, clip.width, clip.height};
    format.depth = depth;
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
    if (depth == ofxhost::Depth::Float)
      clip.fill(*image, int(time));
    else
      fillBytes(*image, int(time));
    return image;
  }
};

} // namespace

TEST(PeakMemory, UltraHdRenderWithTwelveHistoryFrames) {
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
    ofxhost::Depth depth;
  } cases[] = {{"float, no mask", false, ofxhost::Depth::Float},
               {"float, external mask", true, ofxhost::Depth::Float},
               {"8-bit, no mask", false, ofxhost::Depth::Byte}};
  Session session;
  watchLibrary(ZARVIK_BUNDLE_BINARY);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool converted = c.depth != ofxhost::Depth::Float;
    source.depth = c.depth;
    source.mostHistory = 0;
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
    EXPECT_EQ(source.mostHistory.load(), converted ? 1 : 12)
        << "history images held from the host at once";

    const std::int64_t bound = ((converted ? 12 : 0) + 3 + (c.mask ? 1 : 0)) * frame + frame / 4;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << c.name << ": plug-in peak heap " << double(peak) / mib
              << " MiB = " << double(peak) / double(frame) << " frames of " << double(frame) / mib
              << " MiB; bound " << double(bound) / mib << " MiB; process peak RSS "
              << double(usage.ru_maxrss) / 1024.0 << " MiB\n";
    RecordProperty(std::string(c.mask ? "mask" : "plain") + "PeakBytes", std::to_string(peak));
    EXPECT_LE(peak, bound);
    // Converted history frames at least are held together while the engine
    // runs.
    if (converted) {
      EXPECT_GE(peak, 12 * frame);
    }
    // Frame blocks and converted history kept for the next render go back
    // when the host asks.
    EXPECT_GT(pluginBytes() - before, frame);
    EXPECT_EQ(session.plugin.action(ofx::ActionPurgeCaches, effect->effect().handle()),
              ofx::StatOK);
    EXPECT_LT(pluginBytes() - before, frame / 1024);
  }
  session.plugin.unload();
}
