// Drives the built bundle through the host library from one byte string: the
// host's capabilities and faults, a sequence of actions, parameter values,
// image layouts, render windows, scales and times, history and masks, and
// aborts. After every action it checks that the status is one the plug-in
// may answer, every fetched image was released, every undo group closed, and
// that a repeated render gives the same bytes.
//
//   build-fuzz/fuzz/zarvik_fuzz fuzz/corpus -max_total_time=120
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"

namespace {

using namespace ofxhost;

// Reads the input as a stream of small decisions; past the end every read is 0.
class Stream {
public:
  Stream(const std::uint8_t *data, std::size_t size) : data(data), size(size) {}
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  bool done() const { return pos >= size; }
  int below(int n) { return n <= 1 ? 0 : byte() % n; }
  bool flag() { return byte() & 1; }
  std::int32_t int32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = (v << 8) | byte();
    return std::int32_t(v);
  }

  // A value from the ones most likely to break something, or a raw one.
  double value(double low, double high) {
    static const double special[] = {0,
                                     1,
                                     -1,
                                     0.5,
                                     2,
                                     1e-7,
                                     -1e-7,
                                     16,
                                     16.01,
                                     100,
                                     -100,
                                     1e6,
                                     -1e6,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
    const int pick = below(24);
    if (pick < 18) return special[pick];
    if (pick < 22) return low + (high - low) * (byte() / 255.0);
    return double(int32()) / 256.0;
  }

private:
  const std::uint8_t *data;
  std::size_t size;
  std::size_t pos = 0;
};

ImageFormat format(Stream &in, bool allowAlpha) {
  ImageFormat f;
  f.depth = Depth(in.below(8) == 0 ? 3 : in.below(3));
  const int c = in.below(10);
  f.components = c == 0                   ? Components::RGB
                 : (c == 1 && allowAlpha) ? Components::Alpha
                                          : Components::RGBA;
  static const char *premult[] = {ofx::ImagePremultiplied, ofx::ImageUnPremultiplied,
                                  ofx::ImageOpaque, "nonsense"};
  f.premultiplication = premult[in.below(4)];
  const int x1 = in.below(9) - 4, y1 = in.below(9) - 4;
  const int w = in.below(40) - 1, h = in.below(30) - 1; // may be empty or negative
  f.bounds = {x1, y1, x1 + w, y1 + h};
  const int stride = in.below(6);
  const int pixel = bytesPerComponent(f.depth) * componentCount(f.components);
  const int row = std::max(w, 0) * pixel;
  if (stride == 1)
    f.rowBytes = -row;
  else if (stride == 2)
    f.rowBytes = row + 16;
  else if (stride == 3)
    f.rowBytes = -(row + 8);
  else if (stride == 4 && row > 0)
    f.rowBytes = row - 1; // too few row bytes
  f.nullData = in.below(32) == 0;
  return f;
}

std::shared_ptr<Image> picture(const ImageFormat &f, int seed) {
  // The host library builds any layout, broken ones included, so that the
  // plug-in sees exactly what the input describes.
  auto image = std::make_shared<Image>(f);
  if (f.nullData) return image;
  for (int y = f.bounds.y1; y < f.bounds.y2; ++y)
    for (int x = f.bounds.x1; x < f.bounds.x2; ++x) {
      const float v = float((x * 7 + y * 13 + seed * 29) % 97) / 64.0f;
      image->set(x, y, {v, 1.2f - v, float(seed % 5) * 0.25f, (x + y) % 3 ? 1.0f : 0.5f});
    }
  return image;
}

bool allowed(OfxStatus s) {
  switch (s) {
  case 0:
  case 1:
  case 3:
  case 4:
  case 5:
  case 7:
  case 8:
  case 9:
  case 10:
  case 11:
  case 14:
    return true;
  default:
    return false;
  }
}

[[noreturn]] void fail(const char *what, OfxStatus s) {
  std::fprintf(stderr, "invariant broken: %s (status %d)\n", what, s);
  std::abort();
}

void checkBalanced(EffectInstance &effect, Host &host) {
  for (const auto &c : effect.effect().clips())
    if (c->fetches() != c->releases()) fail("image fetched and not released", c->fetches());
  // Every group the host opened was closed by the plug-in; an injected
  // failure of the closing call itself is the host's, not a leak.
  if (int(host.undoLabels().size()) != host.calls("paramEditEnd"))
    fail("undo group left open", host.openEditGroups());
}

const char *const faultFunctions[] = {
    "propGetDouble", "propGetDoubleN",      "propGetIntN",        "propGetInt",
    "propGetString", "propGetPointer",      "propSetDoubleN",     "propSetString",
    "propSetInt",    "clipGetImage",        "clipGetPropertySet", "paramGetValueAtTime",
    "paramSetValue", "paramSetValueAtTime", "paramGetNumKeys",    "paramEditBegin",
    "paramEditEnd",  "getParamSet"};

void run(Stream &in) {
  // Never unloaded: closing the library at exit would make the plug-in's
  // process-lifetime state look like leaks.
  static Bundle *bundle = new Bundle(ZARVIK_BUNDLE_PATH);
  Host host(HostOptions{in.flag(), !in.flag() || in.flag()});
  Plugin plugin(host, *bundle->plugin(0));
  if (in.below(16) == 0) host.removeFunction("OfxParameterSuite", "paramEditBegin");
  if (plugin.load() != 0) return;

  std::unique_ptr<EffectInstance> effect;
  try {
    effect = std::make_unique<EffectInstance>(plugin,
                                              in.flag() ? ofx::ContextFilter : ofx::ContextGeneral);
  } catch (const HostError &e) {
    if (std::getenv("ZARVIK_FUZZ_VERBOSE")) std::fprintf(stderr, "instance: %s\n", e.what());
    if (!allowed(e.status)) fail("instance creation", e.status);
    plugin.unload();
    return;
  }
  const auto &params = effect->effect().params().all();

  // The clips: the current source and its history come from one layout, each
  // time painted differently; some times have no image.
  const ImageFormat sourceFormat = format(in, false);
  const int missingEvery = in.below(4) + 2;
  effect->clip("Source").setProvider([=](double time) -> std::shared_ptr<Image> {
    if (!std::isfinite(time) || std::fabs(time) > 1e6) return nullptr;
    const long t = long(std::floor(time));
    if (t % missingEvery == 1) return nullptr;
    return picture(sourceFormat, int(t & 0xff));
  });
  effect->clip("Source").setFrameRange(in.value(-10, 10), in.value(0, 200));
  if (in.flag()) {
    const ImageFormat maskFormat = format(in, true);
    effect->clip("Mask").setProvider([=](double) { return picture(maskFormat, 3); });
    effect->clip("Mask").setConnected(in.flag());
  }

  bool faulty = false; // an injected fault may still fire
  for (int step = 0; step < 24 && !in.done(); ++step) {
    switch (in.below(8)) {
    case 0:
    case 1: { // a parameter value, constant or keyed
      Param &p = *params[std::size_t(in.below(int(params.size())))];
      if (!p.hasValue()) break;
      const double v = in.value(-10, 10);
      if (in.flag())
        p.setValue(v);
      else
        p.setKey(in.value(0, 50), v);
      break;
    }
    case 2: { // a host fault from now on
      Fault f;
      f.function = faultFunctions[in.below(int(std::size(faultFunctions)))];
      f.status = in.flag() ? ofx::StatFailed : ofx::StatErrUnknown;
      f.nth = in.below(4);
      host.addFault(f);
      faulty = true;
      break;
    }
    case 3: { // render, twice when nothing can make the two differ
      const double time = std::floor(in.value(0, 60));
      const ImageFormat out = format(in, false);
      OfxRectI window = out.bounds;
      if (in.flag()) window = {in.below(20) - 8, in.below(20) - 8, in.below(60), in.below(40)};
      const OfxPointD scale{in.flag() ? 1.0 : in.value(0, 2), in.flag() ? 1.0 : in.value(0, 2)};
      const int abortAt = in.below(6) == 0 ? in.below(8) + 1 : 0;
      auto image = picture(out, 0);
      host.setAbort(false);
      if (abortAt) host.abortAfter(abortAt);
      const OfxStatus s = effect->render(time, image, window, scale);
      if (!allowed(s)) fail("render", s);
      checkBalanced(*effect, host);
      if (s == 0 && !abortAt && !faulty && !out.nullData && out.bounds.x2 > out.bounds.x1 &&
          out.bounds.y2 > out.bounds.y1) {
        auto again = picture(out, 0);
        const OfxStatus s2 = effect->render(time, again, window, scale);
        if (s2 != 0) fail("second render", s2);
        for (int y = out.bounds.y1; y < out.bounds.y2; ++y)
          for (int x = out.bounds.x1; x < out.bounds.x2; ++x)
            if (std::memcmp(image->pixel(x, y), again->pixel(x, y),
                            std::size_t(image->pixelBytes())) != 0)
              fail("same render gave different bytes", 0);
        checkBalanced(*effect, host);
      }
      host.setAbort(false);
      break;
    }
    case 4: {
      const OfxStatus s = effect->isIdentity(in.value(0, 60)).status;
      if (!allowed(s)) fail("identity", s);
      break;
    }
    case 5: {
      const OfxStatus s = effect->framesNeeded(in.value(0, 60)).status;
      if (!allowed(s)) fail("frames needed", s);
      break;
    }
    case 6: { // a button, or another change
      static const char *names[] = {"mutate", "applyPreset", "resetLook", "presetChoice", "mix"};
      static const char *reasons[] = {ofx::ChangeUserEdited, ofx::ChangePluginEdited, ""};
      const OfxStatus s =
          effect->instanceChanged(names[in.below(5)], in.value(0, 50), reasons[in.below(4) % 3]);
      if (!allowed(s)) fail("instance changed", s);
      checkBalanced(*effect, host);
      break;
    }
    default:
      host.clearFaults();
      faulty = false;
      break;
    }
  }
  host.clearFaults();
  const OfxStatus s = effect->destroy();
  if (!allowed(s)) fail("destroy", s);
  effect.reset();
  plugin.unload();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Stream in(data, size);
  run(in);
  return 0;
}
