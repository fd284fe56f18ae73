// The exported entry points, the action dispatch and the status convention.
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "engine/FrameMemory.h"
#include "engine/Temporal.h"
#include "parallel/Parallel.h"
#include "shell/Actions.h"
#include "shell/Params.h"
#include "shell/Shell.h"
#include "shell/Snapshot.h"

namespace zarvik::shell {
namespace {

constexpr const char *description = "Zarvik 1.0.0: motion damage, freezes, echoes, bursts, "
                                    "selective corruption and reorderable stages.";

void setHost(OfxHost *record) { host = record; }

// Every suite function that some action calls unconditionally; a host that
// lacks one cannot run the plug-in, and a null pointer must never be called.
// The look commands check their own functions when a button is pressed.
template <class... F> bool present(F... functions) { return ((functions != nullptr) && ...); }

bool suitesComplete() {
  const auto &e = *effects;
  const auto &p = *props;
  return present(e.getPropertySet, e.getParamSet, e.clipDefine, e.clipGetHandle,
                 e.clipGetPropertySet, e.clipGetImage, e.clipReleaseImage, e.abort) &&
         present(p.propSetString, p.propSetInt, p.propSetDouble, p.propSetPointer, p.propSetDoubleN,
                 p.propGetString, p.propGetInt, p.propGetDouble, p.propGetPointer, p.propGetDoubleN,
                 p.propGetIntN) &&
         present(params->paramDefine, params->paramGetHandle, params->paramGetValueAtTime);
}

void forgetSuites() {
  effects = nullptr;
  props = nullptr;
  params = nullptr;
}

// A failed Load leaves no suites behind, not even those of an earlier Load.
OfxStatus load() {
  forgetSuites();
  if (!host || !host->fetchSuite) return ofx::StatErrMissingHostFeature;
  effects = static_cast<const OfxImageEffectSuiteV1 *>(
      host->fetchSuite(host->host, ofx::ImageEffectSuite, 1));
  props =
      static_cast<const OfxPropertySuiteV1 *>(host->fetchSuite(host->host, ofx::PropertySuite, 1));
  params = static_cast<const OfxParameterSuiteV1 *>(
      host->fetchSuite(host->host, ofx::ParameterSuite, 1));
  if (!effects || !props || !params) return ofx::StatErrMissingHostFeature;
  if (!suitesComplete()) {
    forgetSuites();
    return ofx::StatErrMissingHostFeature;
  }
  int value = 0;
  props->propGetInt(host->host, ofx::PropTemporalClipAccess, 0, &value);
  temporal = value != 0;
  return ofx::StatOK;
}

void describe(OfxImageEffectHandle effect) {
  OfxPropertySetHandle set = properties(effect);
  str(set, ofx::PropLabel, "Tavisk Zarvik");
  str(set, ofx::PropGrouping, "Tavisk Brennel");
  str(set, ofx::PropSupportedContexts, ofx::ContextFilter, 0);
  str(set, ofx::PropSupportedContexts, ofx::ContextGeneral, 1);
  str(set, ofx::PropSupportedPixelDepths, ofx::BitDepthFloat, 0);
  str(set, ofx::PropSupportedPixelDepths, ofx::BitDepthShort, 1);
  str(set, ofx::PropSupportedPixelDepths, ofx::BitDepthByte, 2);
  integer(set, ofx::PropSupportsTiles, 0);
  integer(set, ofx::PropSupportsMultiResolution, 0);
  integer(set, ofx::PropTemporalClipAccess, temporal ? 1 : 0);
  integer(set, ofx::PropHostFrameThreading, 0);
  str(set, ofx::PropRenderThreadSafety, ofx::RenderFullySafe);
  // Hosts that do not know the description property may refuse it.
  OfxStatus st = props->propSetString(set, ofx::PropPluginDescription, 0, description);
  if (st != ofx::StatOK && st != ofx::StatErrUnknown && st != ofx::StatErrUnsupported)
    throw Status{st};
}

void clipPreferences(OfxPropertySetHandle outArgs) {
  integer(outArgs, ofx::PropFrameVarying, 1);
  integer(outArgs, ofx::PropContinuousSamples, 1);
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
}

void destroyInstance(OfxImageEffectHandle effect) {
  Instance &record = instance(effect);
  require(props->propSetPointer(properties(effect), ofx::PropInstanceData, 0, nullptr));
  delete &record;
}

double readTime(OfxPropertySetHandle inArgs) {
  double time = 0;
  require(props->propGetDouble(inArgs, ofx::PropTime, 0, &time));
  return time;
}

OfxStatus isIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                     OfxPropertySetHandle outArgs) {
  const double time = readTime(inArgs);
  const Settings s = settings(instance(effect), time);
  if (!identityAt(s, time)) return ofx::StatReplyDefault;
  str(outArgs, ofx::PropName, "Source");
  real(outArgs, ofx::PropTime, time);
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
  if (temporal)
    for (double h : plan.historyTimes)
      ranges.insert(ranges.end(), {h, h});
  require(
      props->propSetDoubleN(outArgs, ofx::PropFrameRangeSource, int(ranges.size()), ranges.data()));
  return ofx::StatOK;
}

OfxStatus dispatch(std::string_view action, OfxImageEffectHandle effect,
                   OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  if (action == ofx::ActionInstanceChanged) return instanceChanged(effect, inArgs);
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
    // The host needs memory: give back the frame blocks kept for reuse.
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
  if (!effects || !props || !params) return ofx::StatErrMissingHostFeature;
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
} // namespace zarvik::shell

extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins() { return 1; }

extern "C" __attribute__((visibility("default"))) OfxPlugin *OfxGetPlugin(int nth) {
  return nth == 0 ? &zarvik::shell::plugin : nullptr;
}
