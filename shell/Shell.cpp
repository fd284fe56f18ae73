// The process-wide host state and the small host-call helpers.
#include "shell/Shell.h"

namespace zarvik::shell {

namespace {
thread_local const HostSuites *active = nullptr;
} // namespace

const HostSuites &suites() { return *active; }

ActionSuites::ActionSuites(const HostSuites &set) : previous(active) { active = &set; }

ActionSuites::~ActionSuites() { active = previous; }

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

// The executor may poll from whichever thread drains the job, so the poll
// carries its own suite rather than the thread's action binding.
Abort hostAbort(OfxImageEffectHandle effect) {
  return [effect, suite = suites().effects] { return suite->abort(effect) != 0; };
}

std::string_view getString(OfxPropertySetHandle set, const char *name, std::string_view fallback) {
  char *value = nullptr;
  if (props->propGetString(set, name, 0, &value) != ofx::StatOK || value == nullptr)
    return fallback;
  return value;
}

} // namespace zarvik::shell
