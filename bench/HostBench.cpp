#include "bench/HostBench.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/FastCopy.h"
#include "bench/Machine.h"
#include "host/Host.h"
#include "looks/Library.h"

namespace zarvik::bench {
namespace {

using ofxhost::Depth;

// The bundle is opened once per process.
ofxhost::Bundle &bundle() {
  static ofxhost::Bundle b(ZARVIK_BUNDLE_PATH);
  return b;
}

// One host with the plug-in loaded and one filter instance whose source
// answers every time with the same picture.
struct Rig {
  ofxhost::Host host;
  ofxhost::Plugin plugin;
  std::unique_ptr<ofxhost::EffectInstance> effect;
  std::shared_ptr<ofxhost::Image> source, output;

  Rig(std::int32_t w, std::int32_t h, Depth in, Depth out) : plugin(host, *bundle().plugin(0)) {
    if (plugin.load() != ofx::StatOK) throw ofxhost::HostError("load failed", ofx::StatFailed);
    effect = std::make_unique<ofxhost::EffectInstance>(plugin);
    source = image(w, h, in);
    output = image(w, h, out);
    fillPicture(*source);
    ofxhost::Clip &clip = effect->clip("Source");
    clip.setFrameRange(0, 1000);
    clip.setProvider([picture = source](double) { return picture; });
  }
  ~Rig() {
    effect.reset();
    plugin.unload();
  }

  static std::shared_ptr<ofxhost::Image> image(std::int32_t w, std::int32_t h, Depth depth) {
    ofxhost::ImageFormat format;
    format.depth = depth;
    format.bounds = {0, 0, w, h};
    return std::make_shared<ofxhost::Image>(format);
  }

  // Gradients with a block pattern, written through the image's own
  // conversion so that every depth holds the same picture.
  static void fillPicture(ofxhost::Image &image) {
    const OfxRectI b = image.bounds();
    for (int y = b.y1; y < b.y2; ++y)
      for (int x = b.x1; x < b.x2; ++x) {
        const bool box = ((x / 64) + (y / 48)) % 3 == 0;
        image.set(x, y,
                  {float(x & 1023) / 1023.0f, float(y) / float(b.y2), box ? 0.85f : 0.25f, 1.0f});
      }
  }

  // One render first, so that the figures are those of a steady stream.
  void render(benchmark::State &state) {
    if (effect->render(30, output) != ofx::StatOK) {
      state.SkipWithError("render failed");
      return;
    }
    ofxhost::Clip &clip = effect->clip("Source");
    const int fetched = clip.fetches();
    const long before = pageFaults();
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
      if (effect->render(30, output) != ofx::StatOK) {
        state.SkipWithError("render failed");
        break;
      }
      benchmark::DoNotOptimize(output->data());
    }
    countFaults(state, pageFaults() - before);
    countCpu(state, processCpuSeconds() - cpu);
    recordLoad(state);
    // Source images fetched per render besides the current one.
    state.counters["history"] =
        double(clip.fetches() - fetched) /
            double(std::max<benchmark::IterationCount>(1, state.iterations())) -
        1;
  }
};

const char *depthLabel(Depth d) {
  switch (d) {
  case Depth::Byte:
    return "8bit";
  case Depth::Short:
    return "16bit";
  default:
    return "float";
  }
}

} // namespace

struct HostRender::Impl {
  Rig rig;
  Impl(std::int32_t w, std::int32_t h) : rig(w, h, Depth::Byte, Depth::Byte) {}
};

HostRender::HostRender(std::int32_t width, std::int32_t height,
                       const std::vector<std::pair<std::string, double>> &values)
    : impl_(std::make_unique<Impl>(width, height)) {
  for (const auto &[name, value] : values)
    impl_->rig.effect->setValue(name, value);
}

HostRender::~HostRender() = default;

bool HostRender::render() {
  const bool ok = impl_->rig.effect->render(30, impl_->rig.output) == ofx::StatOK;
  benchmark::DoNotOptimize(impl_->rig.output->data());
  return ok;
}

bool HostRender::identity() { return impl_->rig.effect->isIdentity(30).status == ofx::StatOK; }

void registerHostBenchmarks(std::int32_t width, std::int32_t height, const std::string &suffix,
                            const Tune &tune) {
  for (const Depth depth : {Depth::Byte, Depth::Short, Depth::Float}) {
    // Defaults are an identity: the render copies the source bytes.
    tune(benchmark::RegisterBenchmark(
        (std::string("host_passthrough_") + depthLabel(depth) + suffix).c_str(),
        [=](benchmark::State &state) {
          Rig rig(width, height, depth, depth);
          if (rig.effect->isIdentity(30).status != ofx::StatOK) {
            state.SkipWithError("defaults are no identity");
            return;
          }
          rig.render(state);
        }));
    // Noise with an inverted full-frame selection runs the engine and blends
    // nothing in: the source converted in, one noise pass, the final blend
    // and the conversion out.
    tune(benchmark::RegisterBenchmark(
        (std::string("host_convert_") + depthLabel(depth) + suffix).c_str(),
        [=](benchmark::State &state) {
          Rig rig(width, height, depth, depth);
          rig.effect->setValue("noise", 0.5);
          rig.effect->setValue("invertSelection", 1);
          if (rig.effect->isIdentity(30).status == ofx::StatOK) {
            state.SkipWithError("noise is an identity");
            return;
          }
          rig.render(state);
        }));
  }
  // Whole looks, float (and 8-bit) in and out, history served by the host.
  for (const Depth depth : {Depth::Float, Depth::Byte})
    for (int look = 1; look < lookCount; ++look)
      tune(benchmark::RegisterBenchmark(
          (std::string(depth == Depth::Float ? "host_look " : "host_look_8bit ") +
           presetName(look) + suffix)
              .c_str(),
          [=](benchmark::State &state) {
            Rig rig(width, height, depth, depth);
            rig.effect->setValue("presetChoice", look);
            if (rig.effect->press("applyPreset") != ofx::StatOK) {
              state.SkipWithError("Apply Look failed");
              return;
            }
            rig.render(state);
          }));
}

} // namespace zarvik::bench
