// The enabled state of each control that acts only under some values of
// another, from the engine's rules. Showing a control enabled or disabled
// is a courtesy to the user: a host that refuses it changes nothing else.
#include "shell/Enabled.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "engine/Controls.h"
#include "shell/Params.h"
#include "shell/Shell.h"

namespace zarvik::shell {
namespace {

// Every field has a row (checked where the table is built).
std::size_t rowOf(Field field) { return shell::rowOf(fieldRef(field).name); }

template <class T> OfxStatus read(OfxParamHandle handle, std::optional<double> time, T *out) {
  if (time || !params->paramGetValue)
    return params->paramGetValueAtTime(handle, time.value_or(0), out);
  return params->paramGetValue(handle, out);
}

// The value at time, or the host's current value without one.
double valueOf(const Instance &inst, Field field, std::optional<double> time) {
  const std::size_t row = rowOf(field);
  const OfxParamHandle handle = inst.paramHandles[row];
  if (specs[row].doubleField) {
    double v = 0;
    require(read(handle, time, &v));
    return v;
  }
  int v = 0;
  require(read(handle, time, &v));
  return double(v);
}

void showEnabled(const Instance &inst, std::size_t row, bool enabled) {
  OfxPropertySetHandle set = nullptr;
  if (params->paramGetPropertySet(inst.paramHandles[row], &set) != ofx::StatOK) return;
  props->propSetInt(set, ofx::ParamPropEnabled, 0, enabled ? 1 : 0);
}

void follow(const Instance &inst, const ControlRule &rule, std::optional<double> time) {
  const double governor = valueOf(inst, rule.governor, time);
  const bool acts = !std::isnan(governor) && rule.acts(governor);
  rule.controls.forEach([&](Field control) {
    const std::size_t row = rowOf(control);
    // Without earlier frames a history control stays disabled whatever acts.
    const bool available = suites().temporal || !specs[row].needsHistory;
    showEnabled(inst, row, acts && available);
  });
}

template <class Pick>
void followRules(OfxImageEffectHandle effect, std::optional<double> time, Pick pick) {
  if (!params->paramGetPropertySet) return;
  try {
    const Instance &inst = instance(effect);
    for (const ControlRule &rule : controlRules)
      if (pick(rule)) follow(inst, rule, time);
  } catch (const Status &) {
    // A value the host cannot give leaves the controls as they are shown.
  }
}

bool isButton(std::string_view name) {
  for (const std::string_view button : pushButtons)
    if (name == button) return true;
  return false;
}

} // namespace

void followSettings(OfxImageEffectHandle effect) {
  followRules(effect, std::nullopt, [](const ControlRule &) { return true; });
}

void followChange(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  if (getString(inArgs, ofx::PropType) != ofx::TypeParameter) return;
  const std::string_view name = getString(inArgs, ofx::PropName);
  double time = 0;
  if (props->propGetDouble(inArgs, ofx::PropTime, 0, &time) != ofx::StatOK || !std::isfinite(time))
    return;
  const bool all = isButton(name);
  followRules(effect, time,
              [&](const ControlRule &rule) { return all || name == fieldRef(rule.governor).name; });
}

} // namespace zarvik::shell
