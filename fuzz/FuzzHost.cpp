// Drives the built bundle through the host library from one byte string: the
// host's capabilities and faults (also during description and instance
// creation), a sequence of actions, parameter values, looks and selection
// modes, image layouts (a few above the executor's serial threshold), render
// windows, scales and times, history of other geometry, external masks, and
// aborts. After every action it checks the oracles of Oracles.h: the status
// is one the action may answer, every fetched image was released and every
// undo group closed, output bytes outside the render window never change,
// every pixel inside it is written, the same render gives the same bytes on
// one thread and on all, an identity render writes the source (converted by
// the harness itself), and the look commands write only what they may. The
// plug-in's answers are checked as hosts act on them (Answers.h): an
// identity names Source at the render time and the render holds that frame;
// every source frame a render fetches was declared by GetFramesNeeded, and a
// host that serves only the declared frames gets the same bytes. A render
// window's pixels are those of the whole frame. Render scales (Scale.h): one
// facility at a power-of-two scale gives the bytes of its counterpart render
// (another scale, its lengths multiplied), keeps the source's extent, and
// the region actions leave the host's defaults.
//
//   build-fuzz/fuzz/zarvik_fuzz fuzz/corpus -max_total_time=120
//
// ZARVIK_FUZZ_VERBOSE=1 reports each render's outcome and which oracles ran;
// ZARVIK_FUZZ_BUNDLE=path drives another build of the bundle (built with the
// fuzz preset's hooks) instead of the one beside the harness.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/Answers.h"
#include "fuzz/Oracles.h"
#include "fuzz/Scale.h"
#include "host/Host.h"

namespace {

using namespace ofxhost;
using fuzz::Action;
using fuzz::fail;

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

// Frames of this size run their row jobs on the worker pool.
constexpr int largeWidth = 192, largeHeight = 171;

// A layout. Zero bytes give a small premultiplied float RGBA image with
// tight rows; a width byte of 255 gives one large enough for the pool.
ImageFormat format(Stream &in, bool allowAlpha) {
  ImageFormat f;
  const int shape = in.byte();
  static const Depth depths[] = {Depth::Float, Depth::Float, Depth::Float, Depth::Byte,
                                 Depth::Byte,  Depth::Short, Depth::Short, Depth::Half};
  f.depth = depths[shape % 8];
  const int c = in.below(10);
  f.components = c == 8                   ? Components::RGB
                 : (c == 9 && allowAlpha) ? Components::Alpha
                                          : Components::RGBA;
  static const char *premult[] = {ofx::ImagePremultiplied, ofx::ImageUnPremultiplied,
                                  ofx::ImageOpaque, "nonsense"};
  f.premultiplication = premult[in.below(4)];
  const int x1 = in.below(9) - 4, y1 = in.below(9) - 4;
  const int wb = in.byte(), hb = in.byte();
  const bool large = wb == 255;
  const int w = large ? largeWidth : wb % 40 - 1; // may be empty or negative
  const int h = large ? largeHeight : hb % 30 - 1;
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
  f.nullData = in.below(32) == 31;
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

// The source clip: one layout, each time painted differently; some times
// have no image, some another geometry. Each picture is painted once per
// session, so that history frames cost nothing on later renders.
class SourceClip {
public:
  SourceClip(ImageFormat format, int missingEvery, bool otherGeometry, bool disconnected)
      : layout(std::move(format)), missingEvery(missingEvery), otherGeometry(otherGeometry),
        disconnected(disconnected) {}

  std::shared_ptr<Image> at(double time) {
    if (disconnected || !std::isfinite(time) || std::fabs(time) > 1e6) return nullptr;
    const long t = long(std::floor(time));
    if (t % missingEvery == 1) return nullptr;
    std::lock_guard lock(mutex);
    std::shared_ptr<Image> &image = painted[t];
    if (!image) {
      ImageFormat f = layout;
      if (otherGeometry && t % 3 == 2) {
        f.bounds.x1 += 1;
        f.bounds.y2 += 2;
      }
      image = picture(f, int(t & 0xff));
    }
    return image;
  }

private:
  const ImageFormat layout;
  const int missingEvery;
  const bool otherGeometry, disconnected;
  std::mutex mutex;
  std::map<long, std::shared_ptr<Image>> painted;
};

std::shared_ptr<Image> guarded(const ImageFormat &f, unsigned char guard) {
  auto image = std::make_shared<Image>(f);
  std::fill(image->memory().begin(), image->memory().end(), guard);
  return image;
}

const char *const faultFunctions[] = {
    "propGetDouble", "propGetDoubleN",      "propGetIntN",        "propGetInt",
    "propGetString", "propGetPointer",      "propSetDoubleN",     "propSetString",
    "propSetInt",    "clipGetImage",        "clipGetPropertySet", "paramGetValueAtTime",
    "paramSetValue", "paramSetValueAtTime", "paramGetNumKeys",    "paramEditBegin",
    "paramEditEnd",  "getParamSet",         "clipReleaseImage",   "propSetPointer",
    "propSetDouble", "getPropertySet",      "clipDefine",         "paramDefine",
    "clipGetHandle", "paramGetHandle"};
const OfxStatus faultStatuses[] = {ofx::StatFailed, ofx::StatErrUnknown, ofx::StatErrBadIndex};

// The parameters the look commands must never write (Mutate writes
// "variation" itself).
const char *const protectedParams[] = {"mix",           "selection",    "invertSelection",
                                       "selectLow",     "selectHigh",   "softness",
                                       "keyR",          "keyG",         "keyB",
                                       "keyTolerance",  "lockTiming",   "lockColour",
                                       "lockStructure", "mutation",     "mutate",
                                       "presetChoice",  "applyPreset",  "resetLook",
                                       "cutGuard",      "cutThreshold", "motionConfidence",
                                       "historyLimit",  "debugMode",    "maskCenterX",
                                       "maskCenterY",   "maskWidth",    "maskHeight",
                                       "maskRotation"};

// Every amount the identity test of the settings looks at, with "mix".
const char *const amounts[] = {
    "mix",        "sort",     "mosh",         "tear",         "wobble",      "bleed",
    "scanlines",  "noise",    "dropout",      "motionMosh",   "freeze",      "signalLoss",
    "lineRepeat", "feedback", "compression",  "chromaBlocks", "ringing",     "stale",
    "cadence",    "melt",     "crtCurvature", "crtVignette",  "channelDrop", "rgb",
    "roll",       "levels",   "pixelSize"};

// Controls set directly within their ranges: the amounts, then the ones
// that shape the selection and the pattern.
const char *const controls[] = {
    "mix",        "sort",         "mosh",         "tear",         "wobble",      "bleed",
    "scanlines",  "noise",        "dropout",      "motionMosh",   "freeze",      "signalLoss",
    "lineRepeat", "feedback",     "compression",  "chromaBlocks", "ringing",     "stale",
    "cadence",    "melt",         "crtCurvature", "crtVignette",  "channelDrop", "rgb",
    "roll",       "levels",       "pixelSize",    "maskCenterX",  "maskCenterY", "maskWidth",
    "maskHeight", "maskRotation", "softness",     "selectLow",    "selectHigh",  "keyR",
    "keyG",       "keyB",         "keyTolerance", "motionSearch", "block",       "seed",
    "hold",       "span",         "low",          "high",         "delay",       "feedbackTaps"};

// Choices and switches worth setting directly, to one of their values as
// described (the history cap also to 0, below its range).
const char *const choices[] = {"selection", "invertSelection", "debugMode",    "direction",
                               "sortKey",   "burstMode",       "freezeMode",   "cadenceMode",
                               "meltAxis",  "cutGuard",        "presetChoice", "historyLimit"};

bool isProtected(const std::string &name) {
  for (const char *p : protectedParams)
    if (name == p) return true;
  return false;
}

// A parameter's range as described: its minimum and maximum, or the option
// indices of a choice, or 0 and 1 for a switch.
std::pair<double, double> range(const Param &p) {
  const PropertySet &props = p.properties();
  if (props.has(ofx::ParamPropMin) && props.has(ofx::ParamPropMax)) {
    if (props.type(ofx::ParamPropMin) == PropType::Double)
      return {props.getDouble(ofx::ParamPropMin), props.getDouble(ofx::ParamPropMax)};
    return {props.getInt(ofx::ParamPropMin), props.getInt(ofx::ParamPropMax)};
  }
  if (p.type() == ofx::ParamTypeChoice) return {0, props.dimension(ofx::ParamPropChoiceOption) - 1};
  return {0, 1};
}

// A parameter's value as the render sees it: integer kinds served as a
// saturated, truncated int (NaN as 0), then clamped to the range.
double setting(const Param &p, double time) {
  double v = p.value(time);
  if (!p.isDouble()) v = std::isnan(v) ? 0 : std::trunc(std::clamp(v, -2147483648.0, 2147483647.0));
  if (!std::isfinite(v)) return v;
  const auto [lo, hi] = range(p);
  return v < lo ? lo : v > hi ? hi : v;
}

bool verbose() {
  static const bool on = std::getenv("ZARVIK_FUZZ_VERBOSE") != nullptr;
  return on;
}

// The bundle's hooks (fuzz builds only): a thread cap and the number of
// chunks the pool's workers ran.
struct Hooks {
  void (*setThreads)(unsigned) = nullptr;
  std::uint64_t (*workerChunks)() = nullptr;
};

class Session {
public:
  Session(Stream &in, Bundle &bundle, const Hooks &hooks)
      : in(in), hooks(hooks), host(options(in)), plugin(host, *bundle.plugin(0)) {
    host.keepWrites(true);
  }
  void run();

private:
  Stream &in;
  const Hooks &hooks;
  bool temporal = false;
  Host host;
  Plugin plugin;
  std::unique_ptr<EffectInstance> effect;
  ImageFormat sourceFormat;
  std::shared_ptr<SourceClip> source;
  std::shared_ptr<Image> mask; // the Mask clip's image, when it has one
  bool maskConnected = false, maskSometimesMissing = false;
  std::vector<OfxStatus> injected; // statuses of faults that may fire
  bool faulty = false;             // a fault may fire or a suite function is missing
  bool releaseFaulted = false;     // a release call may have failed, keeping its image

  HostOptions options(Stream &s) {
    const int h = s.byte();
    temporal = (h & 1) != 0;
    return HostOptions{temporal, (h & 2) == 0};
  }
  void check(Action action, OfxStatus s, const char *what) {
    if (!fuzz::allowed(action, s, injected)) fail(what, s);
  }
  void addFault();
  bool create();
  void setClips();
  void step();
  void balanced();
  bool identityByValues(double time) const;
  void render();
  void checkIdentity(const Image &out, const fuzz::Region &region,
                     const EffectInstance::Identity &answer);
  void checkDeclaredOnly(const ImageFormat &out, const Image &first, const fuzz::Region &region,
                         double time, const OfxRectI &window, OfxPointD scale);
  void checkUnselected(const Image &out, const fuzz::Region &region, double time);
  void checkFetchRegions(std::size_t sourceFrom, std::size_t maskFrom);
  void scaleOracle();
  void regionAnswers(double time, OfxPointD scale, const OfxRectI &window);
  void lookCommand(const char *name, double time);
  void otherAction();
};

void Session::addFault() {
  Fault f;
  f.function = faultFunctions[in.below(int(std::size(faultFunctions)))];
  f.status = faultStatuses[in.below(int(std::size(faultStatuses)))];
  f.nth = in.byte() % 64;
  if (in.below(4) == 0) f.name = in.flag() ? "Mask" : "Source";
  host.addFault(f);
  injected.push_back(f.status);
  if (f.function == "clipReleaseImage") releaseFaulted = true;
  faulty = true;
}

bool Session::create() {
  const int setup = in.byte();
  if ((setup & 0x1c) == 0x1c) {
    host.removeFunction("OfxParameterSuite", "paramEditBegin");
    faulty = true;
  }
  if (setup & 0x20) addFault(); // during Describe, DescribeInContext or CreateInstance
  const OfxStatus loaded = plugin.load();
  check(Action::Load, loaded, "load");
  if (loaded != 0) return false;
  try {
    effect = std::make_unique<EffectInstance>(plugin,
                                              setup & 1 ? ofx::ContextFilter : ofx::ContextGeneral);
  } catch (const HostError &e) {
    if (verbose()) std::fprintf(stderr, "instance: %s\n", e.what());
    check(Action::Create, e.status, "instance creation");
    if (!faulty) fail("instance creation without a fault", e.status);
    return false;
  }
  if (setup & 0x20) {
    host.clearFaults();
    injected.clear();
    faulty = (setup & 0x1c) == 0x1c;
  }
  return true;
}

void Session::setClips() {
  sourceFormat = format(in, false);
  const int clips = in.byte();
  source = std::make_shared<SourceClip>(sourceFormat, clips % 4 + 2, (clips & 4) != 0,
                                        (clips & 0x38) == 0x38);
  Clip &clip = effect->clip("Source");
  clip.setProvider([source = source](double time) { return source->at(time); });
  if ((clips & 0x38) == 0x38) clip.setConnected(false);
  clip.setFrameRange(in.value(-10, 10), in.value(0, 200));
  if (clips & 0x40) {
    mask = picture(format(in, true), 3);
    const bool sometimesMissing = in.flag();
    effect->clip("Mask").setProvider([mask = mask, sometimesMissing](double time) {
      return sometimesMissing && std::fmod(std::fabs(time), 2.0) >= 1 ? nullptr : mask;
    });
    maskSometimesMissing = sometimesMissing;
    maskConnected = (clips & 0x80) == 0;
    effect->clip("Mask").setConnected(maskConnected);
  }
}

void Session::balanced() {
  // Every fetch was followed by one release call, also when the host failed
  // that call; without such faults every image is back.
  int fetches = 0, releases = 0;
  for (const auto &c : effect->effect().clips()) {
    fetches += c->fetches();
    releases += c->releases();
  }
  if (fetches != host.calls("clipReleaseImage")) fail("image fetched and not released", fetches);
  if (!releaseFaulted && fetches != releases) fail("image release lost", fetches - releases);
  // Every group the host opened was closed by the plug-in; an injected
  // failure of the closing call itself is the host's, not a leak.
  if (int(host.undoLabels().size()) != host.calls("paramEditEnd"))
    fail("undo group left open", host.openEditGroups());
}

// Whether the parameter values make the frame an identity: mix at most 0, or
// every amount inactive, in the processed-image view. Burst gates are left
// to the plug-in's own answer.
bool Session::identityByValues(double time) const {
  const ParamSet &ps = effect->effect().params();
  for (const auto &p : ps.all())
    if (p->hasValue() && !std::isfinite(setting(*p, time))) return false;
  const auto v = [&](const char *name) { return setting(ps.at(name), time); };
  if (v("debugMode") != 0) return false;
  if (v("mix") <= 0) return true;
  for (const char *name : amounts) {
    const std::string n = name;
    if (n == "mix") continue;
    const double a = v(name);
    if (n == "levels"                 ? a < 256
        : n == "pixelSize"            ? a > 1
        : (n == "rgb" || n == "roll") ? a != 0
                                      : a > 0)
      return false;
  }
  return true;
}

// The render of a frame answered as an identity holds the answered clip's
// image at the answered time, converted as the output needs.
void Session::checkIdentity(const Image &out, const fuzz::Region &region,
                            const EffectInstance::Identity &answer) {
  const Clip *named = effect->effect().clip(answer.clip);
  if (!named) fail("identity names no clip", 0);
  const std::shared_ptr<Image> picture = named->image(answer.time);
  if (!picture) fail("identity names a frame its clip does not have", fuzz::frameOf(answer.time));
  const bool copied = fuzz::copiesSource(picture->format(), out.format());
  for (int y = region.y0; y < region.y1; ++y)
    for (int x = region.x0; x < region.x1; ++x) {
      unsigned char want[16];
      const std::size_t n = fuzz::sourcePixel(*picture, out, x, y, copied, want);
      if (std::memcmp(out.pixel(x, y), want, n) != 0)
        fail("identity render differs from the answered frame at row", y);
    }
}

// Where the selection matte is 0, the render leaves the source pixel as it
// is; outside the source it writes transparent black (or opaque black).
void Session::checkUnselected(const Image &out, const fuzz::Region &region, double time) {
  const ParamSet &ps = effect->effect().params();
  const auto v = [&](const char *name) { return setting(ps.at(name), time); };
  const std::shared_ptr<Image> picture = source->at(time);
  fuzz::Selection sel;
  sel.mode = int(v("selection"));
  sel.invert = v("invertSelection") != 0;
  sel.softness = v("softness");
  sel.centreX = v("maskCenterX");
  sel.centreY = v("maskCenterY");
  sel.width = v("maskWidth");
  sel.height = v("maskHeight");
  sel.rotation = v("maskRotation");
  if (maskConnected && !(maskSometimesMissing && std::fmod(std::fabs(time), 2.0) >= 1))
    sel.mask = mask.get();
  const bool viewer = v("debugMode") != 0;
  if (verbose())
    std::fprintf(stderr,
                 "render %g: selection %d%s, softness %g, shape (%g, %g) %g x %g at %g deg\n", time,
                 sel.mode, sel.invert ? " inverted" : "", sel.softness, sel.centreX, sel.centreY,
                 sel.width, sel.height, sel.rotation);
  const OfxRectI &b = picture->bounds();
  long checked = 0;
  for (int y = region.y0; y < region.y1; ++y)
    for (int x = region.x0; x < region.x1; ++x) {
      const bool covered = x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2;
      if (covered && (viewer || !fuzz::unselected(sel, *picture, x, y))) continue;
      ++checked;
      unsigned char want[16];
      const std::size_t n = fuzz::sourcePixel(*picture, out, x, y, false, want);
      if (std::memcmp(out.pixel(x, y), want, n) != 0) {
        if (verbose())
          for (std::size_t i = 0; i < n; ++i)
            std::fprintf(stderr, "pixel (%d, %d) byte %zu: %d, want %d\n", x, y, i,
                         out.pixel(x, y)[i], want[i]);
        fail(covered ? "unselected pixel changed at row"
                     : "pixel outside the source not blank at row",
             y);
      }
    }
  if (verbose()) std::fprintf(stderr, "render %g: %ld pixels left as the source\n", time, checked);
}

void Session::render() {
  const double time = std::floor(in.value(0, 60));
  const ImageFormat out = format(in, false);
  OfxRectI window = out.bounds;
  if (in.flag()) window = {in.below(20) - 8, in.below(20) - 8, in.below(60), in.below(40)};
  if (in.flag()) window = {out.bounds.x1, out.bounds.y1 + 1, out.bounds.x2, out.bounds.y2 - 1};
  const OfxPointD scale{in.flag() ? in.value(0, 2) : 1.0, in.flag() ? in.value(0, 2) : 1.0};
  const int abortAt = in.below(6) == 5 ? in.below(8) + 1 : 0;
  static const unsigned caps[] = {0, 2, 3}; // for the first of two renders on the pool
  const unsigned cap = caps[in.below(3)];
  // The host's questions for this render, asked as a host asks them before
  // rendering; not while a fault may fire, so that faults count as before.
  EffectInstance::Identity answer{ofx::StatReplyDefault, "", 0};
  EffectInstance::FramesNeeded needed{ofx::StatFailed, {}, {}};
  if (!faulty) {
    answer = effect->isIdentity(time, window, scale);
    needed = effect->framesNeeded(time);
  }
  const bool claimed = answer.status == 0;
  const bool identity = !faulty && identityByValues(time);
  if (claimed)
    if (const char *wrong = fuzz::misreadIdentity(answer, time))
      fail(wrong, fuzz::frameOf(answer.time));

  const int fetchesBefore = effect->clip("Source").fetches();
  const std::size_t maskFetchesBefore = effect->clip("Mask").fetchRegions().size();
  const long pixels = long(sourceFormat.bounds.x2 - sourceFormat.bounds.x1) *
                      long(sourceFormat.bounds.y2 - sourceFormat.bounds.y1);
  const bool pooled = pixels > 32767 && hooks.setThreads;
  auto image = guarded(out, 0xa5);
  host.setAbort(false);
  if (abortAt) host.abortAfter(abortAt);
  if (pooled) hooks.setThreads(cap);
  const OfxStatus s = effect->render(time, image, window, scale);
  if (pooled) hooks.setThreads(0);
  host.setAbort(false);
  check(Action::Render, s, "render");
  balanced();
  // Every source frame the render fetched was declared for its time.
  const std::vector<double> fetched = effect->clip("Source").fetchTimes();
  if (needed.status == 0)
    if (const long at = fuzz::undeclaredFetch(needed.ranges, fetched, std::size_t(fetchesBefore));
        at >= 0)
      fail("render fetched a source frame it did not declare at",
           fuzz::frameOf(fetched[std::size_t(fetchesBefore + at)]));
  checkFetchRegions(std::size_t(fetchesBefore), maskFetchesBefore);
  if (verbose())
    std::fprintf(stderr, "render %g: status %d, %zu frames declared, %zu fetched\n", time, s,
                 needed.ranges.size(), fetched.size() - std::size_t(fetchesBefore));
  if (out.nullData) return;
  const fuzz::Region region = fuzz::writtenRegion(window, out.bounds);
  // A failed render writes nothing; no render writes outside the window.
  if (const long at = fuzz::touchedOutside(*image, s == 0 ? region : fuzz::Region{}, 0xa5); at >= 0)
    fail(s == 0 ? "byte outside the render window written" : "failed render wrote output", at);
  if (identity && std::isfinite(time) && s != 0 && s != 1 && s != 7)
    fail("identity render failed", s);
  if (s != 0 || abortAt || faulty || region.empty()) return;

  if (identity && !claimed) fail("identity not reported", 0);
  const auto historyFetch = std::find_if(fetched.begin() + fetchesBefore, fetched.end(),
                                         [&](double t) { return t != time; });
  const bool history = historyFetch != fetched.end();
  if (identity && history) fail("identity render fetched history", fuzz::frameOf(*historyFetch));
  if (claimed)
    checkIdentity(*image, region, answer);
  else
    checkUnselected(*image, region, time);

  // Again with another guard, on one thread when the frames are large enough
  // for the pool (the first render ran on all threads, or two or three), and
  // for the whole output: every pixel of the window written, the same bytes.
  // The plug-in fetches the whole source image and converts all of it
  // whatever the window, which only chooses the result pixels written, so a
  // window's pixels are the whole frame's cut out, for every facility. (That
  // rests on the host handing whole images; a host that handed only the
  // window's part of the source would see other pixels, since the plug-in
  // answers no regions of interest.)
  auto again = guarded(out, 0x5a);
  const fuzz::Region whole = fuzz::writtenRegion(out.bounds, out.bounds);
  if (pooled) hooks.setThreads(1);
  const OfxStatus s2 = effect->render(time, again, out.bounds, scale);
  if (pooled) hooks.setThreads(0);
  if (s2 != 0) fail("second render", s2);
  balanced();
  if (verbose())
    std::fprintf(stderr, "render %g: identity %d/%d, %s, worker chunks %llu\n", time, identity,
                 claimed, pooled ? "one thread and all" : "twice",
                 static_cast<unsigned long long>(hooks.workerChunks ? hooks.workerChunks() : 0));
  if (const long at = fuzz::touchedOutside(*again, whole, 0x5a); at >= 0)
    fail("byte outside the output written", at);
  if (!fuzz::sameInside(*image, *again, region))
    fail(pooled ? "one thread and all threads differ, a pixel left unwritten, or the window "
                  "differs from the whole frame"
                : "pixel left unwritten, or the window differs from the whole frame",
         0);
  if (temporal && (history || needed.ranges.size() > 1))
    checkDeclaredOnly(out, *image, region, time, window, scale);
}

// Every image a render fetched (Source from sourceFrom on, Mask from
// maskFrom on) was asked for whole, its region of interest (Answers.h).
void Session::checkFetchRegions(std::size_t sourceFrom, std::size_t maskFrom) {
  const Clip &clip = effect->clip("Source");
  const std::vector<double> times = clip.fetchTimes();
  const std::vector<std::optional<OfxRectD>> regions = clip.fetchRegions();
  for (std::size_t i = sourceFrom; i < regions.size(); ++i) {
    const std::shared_ptr<Image> image = source->at(times[i]);
    if (!fuzz::wholeFetch(regions[i], image ? &image->bounds() : nullptr))
      fail("source image fetched short of its region of interest at", fuzz::frameOf(times[i]));
  }
  const std::vector<std::optional<OfxRectD>> masks = effect->clip("Mask").fetchRegions();
  for (std::size_t i = maskFrom; i < masks.size(); ++i)
    if (!fuzz::wholeFetch(masks[i], mask ? &mask->bounds() : nullptr))
      fail("mask image fetched short of its region of interest", long(i));
}

// Under a host that serves only the frames the plug-in declared (and fails
// every other fetch), the render gives the same bytes.
void Session::checkDeclaredOnly(const ImageFormat &out, const Image &first,
                                const fuzz::Region &region, double time, const OfxRectI &window,
                                OfxPointD scale) {
  auto strict = guarded(out, 0x3c);
  effect->serveDeclaredFramesOnly(true);
  const OfxStatus s = effect->render(time, strict, window, scale);
  effect->serveDeclaredFramesOnly(false);
  if (s != 0) fail("render under a host that serves only the declared frames", s);
  balanced();
  if (const long at = fuzz::touchedOutside(*strict, region, 0x3c); at >= 0)
    fail("byte outside the render window written", at);
  if (!fuzz::sameInside(first, *strict, region))
    fail("render differs under a host that serves only the declared frames", 0);
}

// The plug-in answers neither region action, so the host's defaults hold:
// the region of definition is the Source's (the one input that is not
// optional, whatever the context), and each input's region of interest is
// the region asked of the output. Nothing may be set on the out-arguments.
void Session::regionAnswers(double time, OfxPointD scale, const OfxRectI &window) {
  const auto handle = effect->effect().handle();
  PropertySet inArgs(host), outArgs(host);
  inArgs.setDouble(ofx::PropTime, time);
  inArgs.setDouble(ofx::PropRenderScale, scale.x, 0);
  inArgs.setDouble(ofx::PropRenderScale, scale.y, 1);
  const OfxStatus rod = plugin.action("OfxImageEffectActionGetRegionOfDefinition", handle,
                                      inArgs.handle(), outArgs.handle());
  if (rod != ofx::StatReplyDefault || outArgs.has("OfxImageEffectPropRegionOfDefinition"))
    fail("region of definition answered", rod);
  const int corners[] = {window.x1, window.y1, window.x2, window.y2};
  for (int i = 0; i < 4; ++i)
    inArgs.setDouble("OfxImageEffectPropRegionOfInterest", corners[i], i);
  const OfxStatus roi = plugin.action("OfxImageEffectActionGetRegionsOfInterest", handle,
                                      inArgs.handle(), outArgs.handle());
  if (roi != ofx::StatReplyDefault || outArgs.has("OfxImageClipPropRoI_Source") ||
      outArgs.has("OfxImageClipPropRoI_Mask"))
    fail("regions of interest answered", roi);
  balanced();
}

// One facility alone at a power-of-two render scale, against the render
// that must give the same bytes (Scale.h): the same source, time and output,
// another scale and the lengths multiplied. The parameters start from their
// defaults. Both renders keep the source's extent: the region of definition
// is the source's (the plug-in answers none, so the host's default holds),
// every pixel inside it keeps alpha (each facility here keeps it where the
// source has it), and every pixel outside it is blank.
void Session::scaleOracle() {
  const std::size_t which = std::size_t(in.below(int(fuzz::scaledFacilityCount)));
  const fuzz::ScaledFacility &f = fuzz::scaledFacilities[which];
  static const double powers[] = {0.25, 0.5, 1, 2};
  const OfxPointD scale{powers[in.below(4)], powers[in.below(4)]};
  ParamSet &ps = effect->effect().params();
  for (const auto &p : ps.all())
    p->resetToDefault();
  if (f.amount) ps.at(f.amount).setValue(0.25 + 0.75 * in.byte() / 255.0);
  if (f.choice) ps.at(f.choice).setValue(f.options[in.below(f.count)]);
  ps.at("seed").setValue(in.byte());
  const auto length = [&] {
    const int b = in.byte();
    if (f.whole) return 4.0 * (1 + b % int(std::min(32.0, f.high / 4))); // 4 to 128
    if (f.low >= 0) return (b + 1) / 256.0 * (f.high / 2);               // above 0
    return (b - 127.5) / 127.5 * (f.high / 2);                           // never 0
  };
  const double n = f.length ? length() : 0, ny = f.lengthY ? length() : 0;
  const double also = f.also ? 4.0 * (1 + in.byte() % int(f.alsoHigh / 4)) : 0; // 4 to 32
  const double time = in.below(48);
  const ImageFormat out = format(in, false);
  const std::shared_ptr<Image> picture = source->at(time);
  if (faulty || !picture || out.nullData) return;
  regionAnswers(time, scale, out.bounds);
  const auto renderAt = [&](OfxPointD at, double length, double lengthY, double second,
                            unsigned char guard) {
    if (f.length) ps.at(f.length).setValue(length);
    if (f.lengthY) ps.at(f.lengthY).setValue(lengthY);
    if (f.also) ps.at(f.also).setValue(second);
    auto image = guarded(out, guard);
    const OfxStatus s = effect->render(time, image, std::nullopt, at);
    check(Action::Render, s, "render at a scale");
    balanced();
    return std::pair{s, image};
  };
  const auto [s, image] = renderAt(scale, n, ny, also, 0xa5);
  if (verbose())
    std::fprintf(stderr, "scale %s at (%g, %g), lengths %g %g, time %g: status %d\n", f.name,
                 scale.x, scale.y, n, ny, time, s);
  if (s != 0) return;
  const fuzz::Region region = fuzz::writtenRegion(out.bounds, out.bounds);
  if (const int row = fuzz::outsideExtent(*picture, *image, region); row != INT_MIN)
    fail("render at a scale leaves the source's region at row", row);
  const std::optional<fuzz::Reference> ref =
      fuzz::reference(f, scale, n, ny, also, picture->width(), picture->height());
  if (!ref) return;
  const auto [s2, counterpart] = renderAt(ref->scale, ref->length, ref->lengthY, ref->also, 0x5a);
  if (verbose())
    std::fprintf(stderr, "scale %s: counterpart at (%g, %g), lengths %g %g: status %d\n", f.name,
                 ref->scale.x, ref->scale.y, ref->length, ref->lengthY, s2);
  if (s2 != 0) fail("counterpart of a render at a scale failed", s2);
  if (!fuzz::sameInside(*image, *counterpart, region)) {
    if (verbose())
      for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x)
          if (std::memcmp(image->pixel(x, y), counterpart->pixel(x, y),
                          std::size_t(image->pixelBytes())) != 0)
            std::fprintf(stderr, "pixel (%d, %d) differs\n", x, y);
    fail("render at a scale differs from its counterpart for facility", long(which));
  }
}

void Session::lookCommand(const char *name, double time) {
  const std::size_t before = host.writes().size();
  const double variation = setting(effect->param("variation"), time);
  const OfxStatus s = effect->instanceChanged(name, time, ofx::ChangeUserEdited);
  check(Action::InstanceChanged, s, "look command");
  balanced();
  const std::vector<ParamWrite> writes = host.writes();
  const bool reset = std::string(name) == "resetLook";
  for (std::size_t i = before; i < writes.size(); ++i) {
    const ParamWrite &w = writes[i];
    if (w.openGroups < 1) fail("parameter written outside an undo group", long(i));
    if (isProtected(w.name) || (w.name == "variation" && std::string(name) != "mutate"))
      fail("protected parameter written", long(i));
    const Param &p = effect->param(w.name);
    const PropertySet &props = p.properties();
    const auto [lo, hi] = range(p);
    if (!(w.value >= lo && w.value <= hi)) fail("value written outside its range", long(i));
    if (w.name == "variation" && !faulty && std::isfinite(variation) &&
        w.value != std::fmod(std::trunc(variation) + 1, 1000001))
      fail("variation not advanced by one", long(w.value));
    if (reset && !faulty && props.has(ofx::ParamPropDefault)) {
      const bool real = props.type(ofx::ParamPropDefault) == PropType::Double;
      const double d =
          real ? props.getDouble(ofx::ParamPropDefault) : props.getInt(ofx::ParamPropDefault);
      if (w.value != d && w.name != "seed")
        fail("reset wrote a value other than the default", long(i));
    }
  }
}

void Session::otherAction() {
  static const char *const unhandled[] = {ofx::ActionBeginInstanceChanged,
                                          ofx::ActionEndInstanceChanged,
                                          "OfxImageEffectActionGetRegionOfDefinition",
                                          "OfxImageEffectActionGetRegionsOfInterest",
                                          "OfxImageEffectActionGetTimeDomain",
                                          "",
                                          "nonsense"};
  const int pick = in.below(int(std::size(unhandled)) + 2);
  const auto handle = effect->effect().handle();
  PropertySet inArgs(host), outArgs(host);
  inArgs.setString(ofx::PropChangeReason, ofx::ChangeUserEdited);
  inArgs.setDouble(ofx::PropTime, 0);
  if (pick == 0) {
    const OfxStatus s =
        plugin.action(ofx::ActionGetClipPreferences, handle, inArgs.handle(), outArgs.handle());
    check(Action::ClipPreferences, s, "clip preferences");
    if (s == 0 && (outArgs.getInt(ofx::PropFrameVarying) != 1 ||
                   outArgs.getInt(ofx::PropContinuousSamples) != 1))
      fail("clip preferences not set", 0);
  } else if (pick == 1) {
    check(Action::NullAction, plugin.action(nullptr, handle, inArgs.handle(), outArgs.handle()),
          "null action");
  } else {
    check(Action::Unhandled,
          plugin.action(unhandled[pick - 2], handle, inArgs.handle(), outArgs.handle()),
          "unhandled action");
  }
  balanced();
}

void Session::step() {
  ParamSet &ps = effect->effect().params();
  const int pick = in.byte();
  if (pick >= 252) {
    scaleOracle();
    return;
  }
  switch (pick % 12) {
  case 0:
  case 1: { // any parameter, constant or keyed
    Param &p = *ps.all()[std::size_t(in.below(int(ps.all().size())))];
    if (!p.hasValue()) break;
    const double v = in.value(-10, 10);
    if (in.flag())
      p.setValue(v);
    else
      p.setKey(in.value(0, 50), v);
    break;
  }
  case 2: { // a control within its range, or 0
    Param &p = ps.at(controls[in.below(int(std::size(controls)))]);
    const auto [lo, hi] = range(p);
    const int b = in.byte();
    p.setValue(b == 0 ? 0 : lo + (hi - lo) * (b / 255.0));
    break;
  }
  case 3: { // a choice or switch
    Param &p = ps.at(choices[in.below(int(std::size(choices)))]);
    p.setValue(in.below(int(range(p).second) + 1));
    break;
  }
  case 4:
    addFault();
    break;
  case 5:
    render();
    break;
  case 6: {
    const OfxStatus s = effect->isIdentity(in.value(0, 60)).status;
    check(Action::IsIdentity, s, "identity");
    break;
  }
  case 7: {
    const double time = in.value(0, 60);
    const EffectInstance::FramesNeeded f = effect->framesNeeded(time);
    check(Action::FramesNeeded, f.status, "frames needed");
    if (f.status == 1 && std::isfinite(time) && !faulty) fail("frames needed failed", 1);
    if (f.status == 0 &&
        (f.values.size() < 2 || f.values.size() % 2 != 0 || (!temporal && f.values.size() != 2)))
      fail("frames needed: wrong number of values", long(f.values.size()));
    break;
  }
  case 8: { // a button, or another change
    static const char *names[] = {"mutate", "applyPreset", "resetLook", "presetChoice", "mix"};
    static const char *reasons[] = {ofx::ChangeUserEdited, ofx::ChangePluginEdited, ""};
    const int which = in.below(5);
    const double time = in.value(0, 50);
    const int reason = in.below(4) % 3;
    if (which < 3 && reason == 0) {
      lookCommand(names[which], time);
      break;
    }
    const OfxStatus s = effect->instanceChanged(names[which], time, reasons[reason]);
    check(Action::InstanceChanged, s, "instance changed");
    if (s != 14 && !faulty) fail("a change that is no command answered", s);
    balanced();
    break;
  }
  case 9: { // a look from the library
    Param &look = ps.at("presetChoice");
    look.setValue(in.below(int(range(look).second) + 1));
    lookCommand("applyPreset", std::floor(in.value(0, 50)));
    break;
  }
  case 10:
    otherAction();
    break;
  default:
    host.clearFaults();
    injected.clear();
    faulty = false;
    break;
  }
}

void Session::run() {
  if (!create()) {
    plugin.unload();
    return;
  }
  setClips();
  for (int n = 0; n < 24 && !in.done(); ++n)
    step();
  host.clearFaults();
  injected.clear();
  check(Action::Destroy, effect->destroy(), "destroy");
  effect.reset();
  check(Action::Unload, plugin.unload(), "unload");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Never unloaded: closing the library at exit would make the plug-in's
  // process-lifetime state look like leaks.
  // ZARVIK_FUZZ_BUNDLE names another build of the bundle to drive.
  static Bundle *bundle = new Bundle(
      std::getenv("ZARVIK_FUZZ_BUNDLE") ? std::getenv("ZARVIK_FUZZ_BUNDLE") : ZARVIK_BUNDLE_PATH);
  static const Hooks hooks{
      reinterpret_cast<void (*)(unsigned)>(bundle->symbol("zarvikFuzzSetThreads")),
      reinterpret_cast<std::uint64_t (*)()>(bundle->symbol("zarvikFuzzWorkerChunks"))};
  Stream in(data, size);
  Session session(in, *bundle, hooks);
  session.run();
  return 0;
}
