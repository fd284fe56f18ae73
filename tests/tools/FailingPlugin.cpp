// A stand-in plug-in for the command-line host's tests: a minimal filter with
// a source and an output clip that answers the action named by the
// environment variable ZARVIK_TEST_FAIL with kOfxStatFailed, or the status
// in ZARVIK_TEST_STATUS (the render action when the variable is unset), and
// every other action as a plug-in that leaves everything to the host.
#include <cstdlib>
#include <cstring>

#include "abi/Ofx.h"

namespace {

OfxHost *host = nullptr;
const OfxImageEffectSuiteV1 *effects = nullptr;

void setHost(OfxHost *h) { host = h; }

const char *failingAction() {
  const char *name = std::getenv("ZARVIK_TEST_FAIL");
  return name && *name ? name : ofx::ActionRender;
}

OfxStatus failingStatus() {
  const char *status = std::getenv("ZARVIK_TEST_STATUS");
  return status && *status ? OfxStatus(std::atoi(status)) : ofx::StatFailed;
}

OfxStatus entry(const char *action, const void *handle, OfxPropertySetHandle,
                OfxPropertySetHandle) {
  if (!action) return ofx::StatErrValue;
  if (std::strcmp(action, failingAction()) == 0) return failingStatus();
  if (std::strcmp(action, ofx::ActionLoad) == 0) {
    effects = static_cast<const OfxImageEffectSuiteV1 *>(
        host->fetchSuite(host->host, ofx::ImageEffectSuite, 1));
    return effects ? ofx::StatOK : ofx::StatErrMissingHostFeature;
  }
  if (std::strcmp(action, ofx::ActionDescribeInContext) == 0) {
    auto *effect = static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
    OfxPropertySetHandle clip = nullptr;
    if (OfxStatus st = effects->clipDefine(effect, "Source", &clip)) return st;
    return effects->clipDefine(effect, "Output", &clip);
  }
  const char *handled[] = {ofx::ActionUnload, ofx::ActionDescribe, ofx::ActionCreateInstance,
                           ofx::ActionDestroyInstance, ofx::ActionRender};
  for (const char *name : handled)
    if (std::strcmp(action, name) == 0) return ofx::StatOK;
  return ofx::StatReplyDefault;
}

OfxPlugin plugin = {ofx::ImageEffectPluginApi, 1, "test.zarvik.failing", 1, 0, setHost, entry};

} // namespace

extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins() { return 1; }
extern "C" __attribute__((visibility("default"))) OfxPlugin *OfxGetPlugin(int nth) {
  return nth == 0 ? &plugin : nullptr;
}
