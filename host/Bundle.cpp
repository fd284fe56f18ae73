// Loading a plug-in binary, sending actions, and the effect-instance helper.
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>

#include "host/Host.h"
#include "host/Loader.h"

namespace ofxhost {

// Turns a bundle directory into the binary inside it: "plugins/Foo.ofx.bundle" becomes
// "plugins/Foo.ofx.bundle/Contents/", then the architecture, then "Foo.ofx". Any other path is
// returned as given and taken to be the binary itself.
std::string Bundle::binaryPath(const std::string &path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  // A trailing slash leaves the path without a file name, so the suffix test would miss the
  // bundle; the parent path is the same directory without the slash.
  if (!p.has_filename()) p = p.parent_path();
  const std::string suffix = ".ofx.bundle";
  const std::string file = p.filename().string();
  // The size test comes first because the subtraction below would wrap for a shorter name. A name
  // equal to the suffix is refused too, as it leaves nothing to call the binary.
  if (file.size() <= suffix.size() ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
    return path;
  const std::string name = file.substr(0, file.size() - suffix.size());
  return (p / "Contents" / bundleArchitecture() / (name + ".ofx")).string();
}

Bundle::Bundle(const std::string &path) {
  const std::string binary = binaryPath(path);
  std::string why;
  // Never unmapped: memory the plug-in keeps for the process (its worker pool
  // and other statics) must stay valid after the last Bundle closes.
  library = openLibrary(binary, why, true);
  if (!library) throw HostError("cannot load " + binary + ": " + why, ofx::StatErrFatal);
  numberOfPlugins = reinterpret_cast<int (*)()>(librarySymbol(library, "OfxGetNumberOfPlugins"));
  getPlugin = reinterpret_cast<OfxPlugin *(*)(int)>(librarySymbol(library, "OfxGetPlugin"));
  if (!numberOfPlugins || !getPlugin) {
    // A constructor that throws never reaches its destructor, so the library is closed by hand.
    closeLibrary(library);
    throw HostError(binary + " exports no plug-in entry points", ofx::StatErrFatal);
  }
}

Bundle::~Bundle() { closeLibrary(library); }

int Bundle::count() const { return numberOfPlugins(); }

OfxPlugin *Bundle::plugin(int index) const { return getPlugin(index); }

void *Bundle::symbol(const char *name) const { return librarySymbol(library, name); }

// ---------------------------------------------------------------------------

Plugin::Plugin(Host &host, OfxPlugin &record) : owner(&host), plugin(&record) {
  // The host is handed over at construction, so it is in place before action can send anything to
  // the plug-in.
  if (plugin->setHost) plugin->setHost(host.record());
}

OfxStatus Plugin::action(const char *name, const void *handle, OfxPropertySetHandle inArgs,
                         OfxPropertySetHandle outArgs) {
  if (!plugin->mainEntry) return ofx::StatErrMissingHostFeature;
  return plugin->mainEntry(name, handle, inArgs, outArgs);
}

OfxStatus Plugin::describe(Effect &descriptor) {
  return action(ofx::ActionDescribe, descriptor.handle());
}

OfxStatus Plugin::describeInContext(Effect &descriptor, const std::string &context) {
  // The arguments live on this stack frame, so their handle is good only until the action returns.
  PropertySet in(*owner);
  in.setString(ofx::PropContext, context);
  return action(ofx::ActionDescribeInContext, descriptor.handle(), in.handle());
}

OfxStatus Plugin::createInstance(Effect &instance) {
  return action(ofx::ActionCreateInstance, instance.handle());
}

OfxStatus Plugin::destroyInstance(Effect &instance) {
  return action(ofx::ActionDestroyInstance, instance.handle());
}

// ---------------------------------------------------------------------------

EffectInstance::EffectInstance(Plugin &plugin, const std::string &context) : owner(&plugin) {
  Host &host = plugin.host();
  desc = &host.makeDescriptor();
  // Cleans up for a constructor that throws, since the destructor will not run. The instance goes
  // before the descriptor it was made from, and is skipped when the failure came before it
  // existed.
  auto fail = [&](const char *what, OfxStatus st) {
    if (inst) host.destroyEffect(*inst);
    host.destroyEffect(*desc);
    throw HostError(std::string(what) + " failed with status " + std::to_string(st), st);
  };
  // Any non-zero status is a failure here, including a reply that asks for default handling. The
  // two describe steps must finish before makeInstance, which builds the instance from the
  // descriptor they filled in.
  if (OfxStatus st = plugin.describe(*desc)) fail("Describe", st);
  if (OfxStatus st = plugin.describeInContext(*desc, context)) fail("DescribeInContext", st);
  inst = &host.makeInstance(*desc, context);
  if (OfxStatus st = plugin.createInstance(*inst)) fail("CreateInstance", st);
  // Set only once CreateInstance has succeeded, so a failed creation is not followed by a
  // DestroyInstance action.
  alive = true;
}

EffectInstance::~EffectInstance() {
  // Skipped when the caller has already destroyed the instance with success. The status is
  // ignored, because the host's own objects are released either way.
  if (alive) destroy();
  Host &host = owner->host();
  host.destroyEffect(*inst);
  host.destroyEffect(*desc);
}

Clip &EffectInstance::clip(const std::string &name) const {
  Clip *c = inst->clip(name);
  if (!c) throw HostError("no clip " + name, ofx::StatErrUnknown);
  return *c;
}

Param &EffectInstance::param(const std::string &name) const { return inst->params().at(name); }

namespace {

void renderArgs(PropertySet &in, double time, const OfxRectI &window, OfxPointD scale,
                const std::string &field = ofx::FieldNone) {
  in.setDouble(ofx::PropTime, time);
  in.setString(ofx::PropFieldToRender, field);
  in.setInts(ofx::PropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
  in.setDoubles(ofx::PropRenderScale, {scale.x, scale.y});
}

} // namespace

OfxStatus EffectInstance::render(double time, std::shared_ptr<Image> output,
                                 std::optional<OfxRectI> window, OfxPointD scale,
                                 const std::string &field) {
  // Read before the move below, which leaves output null. Without an output image the default
  // window is empty.
  const OfxRectI bounds = output ? output->bounds() : OfxRectI{0, 0, 0, 0};
  clip("Output").setImage(time, std::move(output));
  PropertySet in(owner->host());
  renderArgs(in, time, window.value_or(bounds), scale, field);
  Clip *declared = nullptr;
  if (declaredOnly) {
    const FramesNeeded needed = framesNeeded(time);
    // Returns before beginRender, so a failed query sends no render action and leaves no render
    // open.
    if (needed.status != ofx::StatOK) return needed.status;
    declared = &clip("Source");
    declared->declareFrames(needed.ranges);
  }
  Host &host = owner->host();
  host.beginRender(time, scale, field);
  const OfxStatus status = owner->action(ofx::ActionRender, inst->handle(), in.handle());
  // Runs whatever the render answered, so that each beginRender is paired; the frame declaration
  // is lifted next for the same reason.
  host.endRender();
  if (declared) declared->endDeclaredFrames();
  return status;
}

EffectInstance::Identity EffectInstance::isIdentity(double time, std::optional<OfxRectI> window,
                                                    OfxPointD scale) {
  Host &host = owner->host();
  OfxRectI w{0, 0, 0, 0};
  // Without an explicit window the source's bounds at this time are used, or an empty rectangle
  // when the clip has no image.
  if (auto source = clip("Source").image(time)) w = source->bounds();
  PropertySet in(host), out(host);
  renderArgs(in, time, window.value_or(w), scale);
  out.setString(ofx::PropName, "");
  // Starts as the requested time, so an action that leaves it alone answers with the same frame.
  out.setDouble(ofx::PropTime, time);
  Identity answer{owner->action(ofx::ActionIsIdentity, inst->handle(), in.handle(), out.handle()),
                  "", std::numeric_limits<double>::quiet_NaN()};
  // Taken after the action has returned, as the suite functions called during it take the host
  // lock themselves.
  auto lock = host.lock();
  if (out.type(ofx::PropName) == PropType::String) answer.clip = out.getString(ofx::PropName);
  // The type is checked before reading because the action writes to this set; if the time is not a
  // double, the answer keeps NaN.
  if (out.type(ofx::PropTime) == PropType::Double) answer.time = out.getDouble(ofx::PropTime);
  return answer;
}

EffectInstance::FramesNeeded EffectInstance::framesNeeded(double time) {
  Host &host = owner->host();
  PropertySet in(host), out(host);
  in.setDouble(ofx::PropTime, time);
  // Starts as an empty list, so an action that writes nothing yields no ranges.
  out.setDoubles(ofx::PropFrameRangeSource, {});
  FramesNeeded answer{
      owner->action(ofx::ActionGetFramesNeeded, inst->handle(), in.handle(), out.handle()), {}, {}};
  auto lock = host.lock();
  if (out.type(ofx::PropFrameRangeSource) == PropType::Double)
    answer.values = out.getDoubles(ofx::PropFrameRangeSource);
  // Values are read as first and last pairs. An odd one at the end makes no range but stays in
  // values: {1, 3, 5} gives the range 1 to 3 only. Comparing i + 1 with the size avoids size() -
  // 1, which would wrap on an empty list.
  for (std::size_t i = 0; i + 1 < answer.values.size(); i += 2)
    answer.ranges.push_back({answer.values[i], answer.values[i + 1]});
  return answer;
}

OfxStatus EffectInstance::instanceChanged(const std::string &name, double time,
                                          const std::string &reason, const std::string &type) {
  PropertySet in(owner->host());
  in.setString(ofx::PropType, type);
  in.setString(ofx::PropName, name);
  in.setString(ofx::PropChangeReason, reason);
  in.setDouble(ofx::PropTime, time);
  in.setDoubles(ofx::PropRenderScale, {1, 1});
  return owner->action(ofx::ActionInstanceChanged, inst->handle(), in.handle());
}

OfxStatus EffectInstance::destroy() {
  OfxStatus st = owner->destroyInstance(*inst);
  // Any other status leaves the instance alive, so the destructor will send the action again.
  if (st == ofx::StatOK) alive = false;
  return st;
}

} // namespace ofxhost
