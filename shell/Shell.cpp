// The process-wide host state and the small host-call helpers.
#include "shell/Shell.h"

namespace zarvik::shell {

OfxHost *host = nullptr;
const OfxImageEffectSuiteV1 *effects = nullptr;
const OfxPropertySuiteV1 *props = nullptr;
const OfxParameterSuiteV1 *params = nullptr;
bool temporal = false;

void setInt(OfxPropertySetHandle set, const char *name, int value) {
  require(props->propSetInt(set, name, 0, value));
}

void setString(OfxPropertySetHandle set, const char *name, const char *value, int index) {
  require(props->propSetString(set, name, index, value));
}

void setDouble(OfxPropertySetHandle set, const char *name, double value) {
  require(props->propSetDouble(set, name, 0, value));
}

OfxPropertySetHandle properties(OfxImageEffectHandle effect) {
  OfxPropertySetHandle set = nullptr;
  require(effects->getPropertySet(effect, &set));
  return set;
}

Instance &instance(OfxImageEffectHandle effect) {
  void *data = nullptr;
  require(props->propGetPointer(properties(effect), ofx::PropInstanceData, 0, &data));
  if (!data) throw Status{ofx::StatErrBadHandle};
  return *static_cast<Instance *>(data);
}

Abort hostAbort(OfxImageEffectHandle effect) {
  return [effect] { return effects->abort(effect) != 0; };
}

std::string_view getString(OfxPropertySetHandle set, const char *name, std::string_view fallback) {
  char *value = nullptr;
  if (props->propGetString(set, name, 0, &value) != ofx::StatOK || value == nullptr)
    return fallback;
  return value;
}

} // namespace zarvik::shell
