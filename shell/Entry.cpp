// Placeholder: the exported entry points, until the shell is built.
#include "abi/Ofx.h"

namespace {

void setHost(OfxHost*) {}

OfxStatus entry(const char*, const void*, OfxPropertySetHandle, OfxPropertySetHandle) {
  return ofx::StatReplyDefault;
}

OfxPlugin plugin{ofx::ImageEffectPluginApi, 1, "org.zarvik.Zarvik", 0, 3, setHost, entry};

} // namespace

extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins() { return 1; }

extern "C" __attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
  return nth == 0 ? &plugin : nullptr;
}
