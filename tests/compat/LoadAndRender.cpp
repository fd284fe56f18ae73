// Loads a bundle, describes it, creates a filter instance, applies a look and
// renders one small float frame. Built like the plug-in (static C++ runtime,
// old glibc symbol versions), so it runs on the oldest systems the plug-in
// supports and shows there that the bundle loads and renders.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/Host.h"

namespace {

constexpr int width = 64;
constexpr int height = 36;
constexpr int wornVhs = 1; // the look's index in the look choice

// The start code must run the program's constructors exactly once, also on a
// glibc older than the one the program was linked against.
int constructorRuns = 0;
[[gnu::constructor]] void countConstructorRun() { ++constructorRuns; }

std::shared_ptr<ofxhost::Image> frame() {
  ofxhost::ImageFormat format;
  format.bounds = {0, 0, width, height};
  return std::make_shared<ofxhost::Image>(format);
}

void require(OfxStatus status, const char *what) {
  if (status != ofx::StatOK) throw ofxhost::HostError(std::string(what) + " failed", status);
}

int changedPixels(const ofxhost::Image &a, const ofxhost::Image &b) {
  int changed = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      changed += a.get(x, y) == b.get(x, y) ? 0 : 1;
  return changed;
}

// FNV-1a over the output's float bits, to compare renders across systems.
std::uint64_t digest(const ofxhost::Image &image) {
  std::uint64_t hash = 14695981039346656037ull;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (const float v :
           {image.get(x, y).r, image.get(x, y).g, image.get(x, y).b, image.get(x, y).a}) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 4; ++i)
          hash = (hash ^ ((bits >> (8 * i)) & 0xffu)) * 1099511628211ull;
      }
  return hash;
}

int run(const std::string &path) {
  if (constructorRuns != 1)
    throw std::runtime_error("constructors ran " + std::to_string(constructorRuns) + " times");
  ofxhost::Bundle bundle(path);
  if (bundle.count() < 1 || !bundle.plugin(0))
    throw ofxhost::HostError(path + " describes no plug-in", ofx::StatErrFatal);
  ofxhost::Host host;
  ofxhost::Plugin plugin(host, *bundle.plugin(0));
  require(plugin.load(), "Load");
  int changed = 0;
  std::uint64_t hash = 0;
  {
    ofxhost::EffectInstance effect(plugin); // Describe, DescribeInContext, CreateInstance
    auto source = frame();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        source->set(x, y, {float(x) / width, float(y) / height, 0.5f, 1.0f});
    effect.clip("Source").setImage(0, source);
    effect.setValue("presetChoice", wornVhs);
    require(effect.press("applyPreset"), "Apply Look");
    auto output = frame();
    require(effect.render(0, output), "Render");
    changed = changedPixels(*source, *output);
    hash = digest(*output);
    if (changed == 0)
      throw ofxhost::HostError("the render left every pixel unchanged", ofx::StatFailed);
    require(effect.destroy(), "DestroyInstance");
  }
  require(plugin.unload(), "Unload");
  std::printf("load and render: ok, %d of %d pixels changed, digest %016llx\n", changed,
              width * height, static_cast<unsigned long long>(hash));
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BUNDLE\n", argv[0]);
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const ofxhost::HostError &e) {
    std::fprintf(stderr, "load and render: %s (status %d)\n", e.what(), e.status);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "load and render: %s\n", e.what());
  }
  return 1;
}
