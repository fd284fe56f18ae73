// The exported entry points, the action dispatch and the status convention.
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/FrameMemory.h"
#include "engine/Temporal.h"
#include "parallel/Parallel.h"
#include "shell/Actions.h"
#include "shell/Enabled.h"
#include "shell/Overlay.h"
#include "shell/Params.h"
#include "shell/Shell.h"
#include "shell/Snapshot.h"

namespace zarvik::shell {
namespace {

constexpr const char *versionLabel = "1.0.0";
constexpr const char *description = "Zarvik 1.0.0: motion damage, freezes, echoes, bursts, "
                                    "selective corruption and reorderable stages.";
static_assert(std::string_view(description).substr(7, 6) == std::string_view("1.0.0:"),
              "the description names the version label");

std::atomic<OfxHost *> host{nullptr};

void setHost(OfxHost *record) { host.store(record); }

// Every suite function that some action calls unconditionally; a host that
// lacks one cannot run the plug-in, and a null pointer must never be called.
// The look commands check their own functions when a button is pressed.
template <class... F> bool present(F... functions) { return ((functions != nullptr) && ...); }

bool complete(const HostSuites &set) {
  if (!set.effects || !set.props || !set.params) return false;
  const auto &e = *set.effects;
  const auto &p = *set.props;
  return present(e.getPropertySet, e.getParamSet, e.clipDefine, e.clipGetHandle,
                 e.clipGetPropertySet, e.clipGetImage, e.clipReleaseImage, e.abort) &&
         present(p.propSetString, p.propSetInt, p.propSetDouble, p.propSetPointer, p.propSetDoubleN,
                 p.propGetString, p.propGetInt, p.propGetDouble, p.propGetPointer, p.propGetDoubleN,
                 p.propGetIntN) &&
         present(set.params->paramDefine, set.params->paramGetHandle,
                 set.params->paramGetValueAtTime);
}

// The suites of the last successful Load; null before one, and again after a
// failed Load while no instance exists.
std::atomic<const HostSuites *> published{nullptr};
std::atomic<int> liveInstances{0};

// Every set ever published, kept for the life of the process: an action that
// began with a set may still be running when another Load publishes a new
// one. Hosts load with one set of suites, so this holds one or very few.
struct Retained {
  HostSuites set;
  const Retained *next;
};
std::mutex loadMutex; // serialises Loads, guards retained
const Retained *retained = nullptr;

const HostSuites *keep(const HostSuites &found) {
  for (const Retained *r = retained; r; r = r->next)
    if (r->set == found) return &r->set;
  const Retained *r = new (std::nothrow) Retained{found, retained};
  if (!r) return nullptr;
  retained = r;
  return &r->set;
}

template <class Suite> const Suite *fetch(const OfxHost &h, const char *name, int version) {
  return static_cast<const Suite *>(h.fetchSuite(h.host, name, version));
}

// Everything a Load needs from the host, fetched into a local set; nothing is
// published from here.
std::optional<HostSuites> fetchSuites(const OfxHost &h) {
  HostSuites found;
  found.effects = fetch<OfxImageEffectSuiteV1>(h, ofx::ImageEffectSuite, 1);
  found.props = fetch<OfxPropertySuiteV1>(h, ofx::PropertySuite, 1);
  found.params = fetch<OfxParameterSuiteV1>(h, ofx::ParameterSuite, 1);
  if (!complete(found)) return std::nullopt;
  // Version 1 of the message suite is the first function of version 2.
  if ((found.messages = fetch<OfxMessageSuiteV2>(h, ofx::MessageSuite, 2)))
    found.messageVersion = 2;
  else if ((found.messages = fetch<OfxMessageSuiteV2>(h, ofx::MessageSuite, 1)))
    found.messageVersion = 1;
  found.interacts = fetch<OfxInteractSuiteV1>(h, ofx::InteractSuite, 1);
  found.draws = fetch<OfxDrawSuiteV1>(h, ofx::DrawSuite, 1);
  // Only a host that says it shows no overlays gets none.
  int shows = 1;
  found.overlays =
      found.props->propGetInt(h.host, ofx::PropSupportsOverlays, 0, &shows) != ofx::StatOK ||
      shows != 0;
  int value = 0;
  found.temporal =
      found.props->propGetInt(h.host, ofx::PropTemporalClipAccess, 0, &value) == ofx::StatOK &&
      value != 0;
  return found;
}

// Hosts may send Load again at any time, from several threads, while others
// render: a Load publishes a complete set or nothing. A failed Load keeps the
// set of an earlier one while instances may use it; with none alive it leaves
// nothing usable, so a host without the suites gets 4 from every action.
OfxStatus load() {
  const OfxHost *h = host.load();
  std::optional<HostSuites> found;
  if (h && h->fetchSuite) found = fetchSuites(*h);
  const std::lock_guard<std::mutex> lock(loadMutex);
  if (!found) {
    if (liveInstances.load() == 0) published.store(nullptr);
    return ofx::StatErrMissingHostFeature;
  }
  const HostSuites *current = published.load();
  if (current && *current == *found) return ofx::StatOK;
  const HostSuites *set = keep(*found);
  if (!set) return ofx::StatErrMemory;
  published.store(set);
  return ofx::StatOK;
}

// For what hosts show to users only: a host that does not know the property
// may refuse it.
void setOptionalString(OfxPropertySetHandle set, const char *name, const char *value) {
  const OfxStatus st = props->propSetString(set, name, 0, value);
  if (st != ofx::StatOK && st != ofx::StatErrUnknown && st != ofx::StatErrUnsupported)
    throw Status{st};
}

void describe(OfxImageEffectHandle effect) {
  OfxPropertySetHandle set = properties(effect);
  setString(set, ofx::PropLabel, "Tavisk Zarvik");
  setString(set, ofx::PropGrouping, "Tavisk Brennel");
  setString(set, ofx::PropSupportedContexts, ofx::ContextFilter, 0);
  setString(set, ofx::PropSupportedContexts, ofx::ContextGeneral, 1);
  setString(set, ofx::PropSupportedPixelDepths, ofx::BitDepthFloat, 0);
  setString(set, ofx::PropSupportedPixelDepths, ofx::BitDepthShort, 1);
  setString(set, ofx::PropSupportedPixelDepths, ofx::BitDepthByte, 2);
  setInt(set, ofx::PropSupportsTiles, 0);
  setInt(set, ofx::PropSupportsMultiResolution, 0);
  setInt(set, ofx::PropTemporalClipAccess, suites().temporal ? 1 : 0);
  setInt(set, ofx::PropHostFrameThreading, 0);
  setString(set, ofx::PropRenderThreadSafety, ofx::RenderFullySafe);
  setOptionalString(set, ofx::PropPluginDescription, description);
  setOptionalString(set, ofx::PropVersionLabel, versionLabel);
  declareOverlays(set);
}

void clipPreferences(OfxPropertySetHandle outArgs) {
  setInt(outArgs, ofx::PropFrameVarying, 1);
  setInt(outArgs, ofx::PropContinuousSamples, 1);
}

void createInstance(OfxImageEffectHandle effect) {
  auto record = std::make_unique<Instance>();
  require(effects->clipGetHandle(effect, "Source", &record->sourceClip, nullptr));
  require(effects->clipGetHandle(effect, "Output", &record->outputClip, nullptr));
  require(effects->clipGetHandle(effect, "Mask", &record->maskClip, nullptr));
  OfxParamSetHandle set = nullptr;
  require(effects->getParamSet(effect, &set));
  for (std::size_t i = 0; i < specs.size(); ++i)
    require(params->paramGetHandle(set, specs[i].name, &record->paramHandles[i], nullptr));
  require(props->propSetPointer(properties(effect), ofx::PropInstanceData, 0, record.get()));
  record.release(); // the host property owns it now
  liveInstances.fetch_add(1);
  followSettings(effect);
}

// A purge may come with any handle; only an instance keeps history frames.
void dropHistory(OfxImageEffectHandle effect) {
  OfxPropertySetHandle set = nullptr;
  void *data = nullptr;
  if (effects->getPropertySet(effect, &set) == ofx::StatOK &&
      props->propGetPointer(set, ofx::PropInstanceData, 0, &data) == ofx::StatOK && data)
    static_cast<Instance *>(data)->history.clear();
}

void destroyInstance(OfxImageEffectHandle effect) {
  Instance &record = instance(effect);
  require(props->propSetPointer(properties(effect), ofx::PropInstanceData, 0, nullptr));
  delete &record;
  liveInstances.fetch_sub(1);
}

double readTime(OfxPropertySetHandle inArgs) {
  double time = 0;
  require(props->propGetDouble(inArgs, ofx::PropTime, 0, &time));
  if (!std::isfinite(time)) throw Status{ofx::StatErrValue};
  return time;
}

OfxStatus isIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                     OfxPropertySetHandle outArgs) {
  const double time = readTime(inArgs);
  const Settings s = settings(instance(effect), time);
  if (!identityAt(s, time)) return ofx::StatReplyDefault;
  setString(outArgs, ofx::PropName, "Source");
  setDouble(outArgs, ofx::PropTime, time);
  return ofx::StatOK;
}

OfxStatus framesNeeded(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs) {
  const double time = readTime(inArgs);
  const Instance &record = instance(effect);
  const Settings s = settings(record, time);
  const auto [first, last] = frameRange(record.sourceClip, time);
  const TemporalPlan plan = temporalPlan(s, time, first, last);
  // One single-frame range per frame: the current one, then the history.
  std::vector<double> ranges{time, time};
  if (suites().temporal)
    for (double h : plan.historyTimes)
      ranges.insert(ranges.end(), {h, h});
  require(
      props->propSetDoubleN(outArgs, ofx::PropFrameRangeSource, int(ranges.size()), ranges.data()));
  return ofx::StatOK;
}

OfxStatus dispatch(std::string_view action, OfxImageEffectHandle effect,
                   OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  if (action == ofx::ActionInstanceChanged) {
    const OfxStatus status = instanceChanged(effect, inArgs);
    followChange(effect, inArgs);
    return status;
  }
  if (action == ofx::ActionDescribe) {
    describe(effect);
    return ofx::StatOK;
  }
  if (action == ofx::ActionDescribeInContext) {
    describeContext(effect);
    return ofx::StatOK;
  }
  if (action == ofx::ActionGetClipPreferences) {
    clipPreferences(outArgs);
    return ofx::StatOK;
  }
  if (action == ofx::ActionCreateInstance) {
    createInstance(effect);
    return ofx::StatOK;
  }
  if (action == ofx::ActionDestroyInstance) {
    destroyInstance(effect);
    return ofx::StatOK;
  }
  if (action == ofx::ActionRender) {
    render(effect, inArgs);
    return ofx::StatOK;
  }
  if (action == ofx::ActionPurgeCaches) {
    // The host needs memory: give back the history frames and the frame
    // blocks kept for reuse.
    dropHistory(effect);
    purgeFrameMemory();
    return ofx::StatOK;
  }
  if (action == ofx::ActionIsIdentity) return isIdentity(effect, inArgs, outArgs);
  if (action == ofx::ActionGetFramesNeeded) return framesNeeded(effect, inArgs, outArgs);
  return ofx::StatReplyDefault;
}

OfxStatus entry(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                OfxPropertySetHandle outArgs) {
  if (!action) return ofx::StatErrValue;
  const std::string_view name(action);
  if (name == ofx::ActionLoad) return load();
  if (name == ofx::ActionUnload) {
    stopRenderThreads();
    purgeFrameMemory();
    return ofx::StatOK;
  }
  const HostSuites *set = published.load();
  if (!set) return ofx::StatErrMissingHostFeature;
  const ActionSuites bound(*set);
  // The handle is an effect for every action that reads it.
  auto effect = static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
  try {
    return dispatch(name, effect, inArgs, outArgs);
  } catch (const Status &failure) {
    return failure.code;
  } catch (const Cancelled &) {
    return ofx::StatOK; // a cancelled render is not an error
  } catch (const std::bad_alloc &) {
    return ofx::StatErrMemory;
  } catch (...) {
    return ofx::StatFailed;
  }
}

OfxPlugin plugin{ofx::ImageEffectPluginApi, 1, "org.zarvik.Zarvik", 0, 3, setHost, entry};

} // namespace

const HostSuites *loadedSuites() { return published.load(); }

} // namespace zarvik::shell

// The two exported functions: on Windows marked for the DLL's export table,
// elsewhere visible (every other symbol is hidden).
#if defined(_WIN32)
#define ZARVIK_EXPORT __declspec(dllexport)
#else
#define ZARVIK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ZARVIK_EXPORT int OfxGetNumberOfPlugins() { return 1; }

extern "C" ZARVIK_EXPORT OfxPlugin *OfxGetPlugin(int nth) {
  return nth == 0 ? &zarvik::shell::plugin : nullptr;
}
