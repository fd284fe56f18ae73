/*
 * Hosts one plug-in: a Session opens the bundle, checks its first plug-in and loads it, and then
 * makes filter instances on request. describeParams and fullySafe need such an instance, since
 * they read its descriptor, and they hold the host's lock while they do. Host errors on opening
 * the bundle or making an instance are turned into Failure with the PluginRefused code, so callers
 * handle one kind of exception.
 */
#include "tools/cli/Session.h"

#include <dlfcn.h>

#include <algorithm>

#include "tools/media/Failure.h"

namespace zarvik::tool {

// Only these four types count as holding a value; for others, such as strings, the numeric default
// and limits carry no meaning.
bool ParamInfo::hasValue() const {
  return type == ofx::ParamTypeDouble || type == ofx::ParamTypeInteger ||
         type == ofx::ParamTypeChoice || type == ofx::ParamTypeBoolean;
}

bool ParamInfo::isDouble() const { return type == ofx::ParamTypeDouble; }

// A linear search that returns null for an unknown name. The pointer leads into params, so it
// lasts only as long as that vector is neither changed nor destroyed.
const ParamInfo *Catalog::find(const std::string &name) const {
  for (const ParamInfo &p : params)
    if (p.name == name) return &p;
  return nullptr;
}

std::string statusText(OfxStatus status) {
  static const char *const names[] = {"kOfxStatOK",
                                      "kOfxStatFailed",
                                      "kOfxStatErrFatal",
                                      "kOfxStatErrUnknown",
                                      "kOfxStatErrMissingHostFeature",
                                      "kOfxStatErrUnsupported",
                                      "kOfxStatErrExists",
                                      "kOfxStatErrFormat",
                                      "kOfxStatErrMemory",
                                      "kOfxStatErrBadHandle",
                                      "kOfxStatErrBadIndex",
                                      "kOfxStatErrValue",
                                      "kOfxStatReplyYes",
                                      "kOfxStatReplyNo",
                                      "kOfxStatReplyDefault"};
  const std::string code = std::to_string(status);
  // The names are indexed by the status itself, so their order must follow the numeric values 0 to
  // 14. Any other status, such as 15 or -1, is given as the bare number.
  if (status < 0 || status > 14) return code;
  return code + " (" + names[status] + ")";
}

Session::Session(const std::string &bundlePath) {
  try {
    bundle = std::make_unique<ofxhost::Bundle>(bundlePath);
  } catch (const ofxhost::HostError &e) {
    throw Failure(e.what(), ExitCode::PluginRefused);
  }
  // The binary stays mapped until the process ends, as hosts that never unload
  // plug-in code do: statics that a plug-in keeps past Unload stay valid.
  if (void *pin = dlopen(ofxhost::Bundle::binaryPath(bundlePath).c_str(),
                         RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
    dlclose(pin);
  // Only the first plug-in of the bundle is considered. Its API name and version are checked
  // before it is wrapped and sent the load action.
  OfxPlugin *record = bundle->count() > 0 ? bundle->plugin(0) : nullptr;
  if (!record || !record->pluginApi ||
      std::string(record->pluginApi) != ofx::ImageEffectPluginApi || record->apiVersion != 1)
    throw Failure(bundlePath + " holds no image-effect plug-in of API version 1",
                  ExitCode::PluginRefused);
  plugin = std::make_unique<ofxhost::Plugin>(hostObject, *record);
  if (const OfxStatus st = plugin->load())
    throw Failure("the plug-in failed the load action with status " + statusText(st),
                  ExitCode::PluginRefused);
  loaded = true;
}

// A constructor that throws never gets here, so unload follows only a successful load. The members
// are then destroyed in reverse order, the plug-in before the bundle and the host it was built
// from.
Session::~Session() {
  if (loaded) plugin->unload();
}

std::unique_ptr<ofxhost::EffectInstance> Session::makeInstance() {
  try {
    return std::make_unique<ofxhost::EffectInstance>(*plugin, ofx::ContextFilter);
  } catch (const ofxhost::HostError &e) {
    std::string what = e.what();
    // When the message ends in the bare status number, the number is replaced by its named form: a
    // text ending in "status 4" then ends in "status 4 (kOfxStatErrMissingHostFeature)". A number
    // elsewhere in the text is left alone.
    const std::size_t code = what.rfind(std::to_string(e.status));
    if (code != std::string::npos && code + std::to_string(e.status).size() == what.size())
      what = what.substr(0, code) + statusText(e.status);
    throw Failure("the plug-in could not make an instance: " + what, ExitCode::PluginRefused);
  }
}

namespace {

std::string stringOr(const ofxhost::PropertySet &p, const char *name, std::string otherwise = "") {
  return p.type(name) == ofxhost::PropType::String ? p.getString(name) : otherwise;
}

// Integer properties are widened to double, so one field can hold the default of any numeric type.
// A property that is absent or of another type gives the fallback.
double numberOr(const ofxhost::PropertySet &p, const char *name, double otherwise = 0) {
  const auto type = p.type(name);
  if (type == ofxhost::PropType::Double) return p.getDouble(name);
  if (type == ofxhost::PropType::Int) return p.getInt(name);
  return otherwise;
}

ParamInfo paramInfo(const ofxhost::Param &param) {
  const ofxhost::PropertySet &p = param.properties();
  ParamInfo info;
  info.name = param.name();
  info.type = param.type();
  info.label = stringOr(p, ofx::PropLabel, info.name);
  info.group = stringOr(p, ofx::ParamPropParent);
  info.hint = stringOr(p, ofx::ParamPropHint);
  info.defaultValue = numberOr(p, ofx::ParamPropDefault);
  info.enabled = numberOr(p, ofx::ParamPropEnabled, 1) != 0;
  if (p.type(ofx::ParamPropChoiceOption) == ofxhost::PropType::String)
    info.options = p.getStrings(ofx::ParamPropChoiceOption);
  if (info.type == ofx::ParamTypeChoice) {
    info.minimum = 0;
    // Choice values are indices from 0, so three options give a maximum of 2; with no options it
    // is -1, below the minimum.
    info.maximum = double(info.options.size()) - 1;
  } else if (info.type == ofx::ParamTypeBoolean) {
    info.minimum = 0;
    info.maximum = 1;
  } else {
    // A parameter without a numeric limit gets one so wide that it does not restrict in practice.
    info.minimum = numberOr(p, ofx::ParamPropMin, -1e300);
    info.maximum = numberOr(p, ofx::ParamPropMax, 1e300);
  }
  return info;
}

} // namespace

Catalog describeParams(const ofxhost::EffectInstance &instance) {
  auto lock = instance.plugin().host().lock();
  Catalog catalog;
  const ofxhost::ParamSet &set = instance.descriptor().params();
  std::vector<std::string> pageOrder;
  // Pages only contribute the order of their children, and groups go to their own list; neither
  // appears among the parameters.
  for (const auto &param : set.all()) {
    const ofxhost::PropertySet &p = param->properties();
    if (param->type() == ofx::ParamTypePage && p.type(ofx::ParamPropPageChild))
      for (const std::string &child : p.getStrings(ofx::ParamPropPageChild))
        pageOrder.push_back(child);
    if (param->type() == ofx::ParamTypeGroup)
      catalog.groups.push_back({param->name(), stringOr(p, ofx::PropLabel, param->name())});
    else if (param->type() != ofx::ParamTypePage)
      catalog.params.push_back(paramInfo(*param));
  }
  // Groups in the page's order when the page lists them, else as defined.
  const auto rank = [&](const GroupInfo &g) {
    // A group that no page lists ranks after all listed ones, and the stable sort keeps such
    // groups in defined order. Groups defined as A, C, B with a page listing B, A rank 1, 2, 0 and
    // come out as B, A, C.
    return std::size_t(std::find(pageOrder.begin(), pageOrder.end(), g.name) - pageOrder.begin());
  };
  std::stable_sort(catalog.groups.begin(), catalog.groups.end(),
                   [&](const GroupInfo &a, const GroupInfo &b) { return rank(a) < rank(b); });
  return catalog;
}

bool fullySafe(const ofxhost::EffectInstance &instance) {
  auto lock = instance.plugin().host().lock();
  const ofxhost::PropertySet &p = instance.descriptor().properties();
  // A descriptor that does not state its thread safety as a string counts as not fully safe.
  return stringOr(p, ofx::PropRenderThreadSafety) == ofx::RenderFullySafe;
}

} // namespace zarvik::tool
