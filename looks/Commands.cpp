// The three buttons that rewrite parameters: Mutate, Apply Look and Reset
// Effects, each as one undo group.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "looks/Library.h"
#include "shell/Actions.h"
#include "shell/ControlWrite.h"
#include "shell/Messages.h"
#include "shell/Params.h"
#include "shell/Shell.h"
#include "shell/Snapshot.h"

namespace zarvik::shell {
namespace {

enum class Command { Mutate, ApplyLook, ResetEffects };

bool pressed(std::string_view name, Command &command) {
  if (name == "mutate")
    command = Command::Mutate;
  else if (name == "applyPreset")
    command = Command::ApplyLook;
  else if (name == "resetLook")
    command = Command::ResetEffects;
  else
    return false;
  return true;
}

const char *undoLabel(Command command) {
  switch (command) {
  case Command::Mutate:
    return "Mutate Zarvik";
  case Command::ApplyLook:
    return "Apply Zarvik Look";
  default:
    return "Reset Zarvik Effects";
  }
}

const char *buttonLabel(Command command) {
  switch (command) {
  case Command::Mutate:
    return "Mutate";
  case Command::ApplyLook:
    return "Apply Look";
  default:
    return "Reset Effects";
  }
}

// The host feature a command needs and this host lacks, in the user's words;
// null when the suite has everything.
const char *missingFeature() {
  if (!params->paramEditBegin || !params->paramEditEnd) return "undo groups for parameter edits";
  if (!params->paramSetValue) return "setting parameter values";
  if (!params->paramSetValueAtTime) return "setting animation keys";
  if (!params->paramGetNumKeys) return "counting animation keys";
  return nullptr;
}

bool isDouble(const ParamSpec &entry) { return entry.doubleField != nullptr; }

// The row's value in a settings record, as a double.
double fieldValue(const Settings &s, const ParamSpec &entry) {
  return isDouble(entry) ? s.*entry.doubleField : double(s.*entry.intField);
}

bool unavailable(const ParamSpec &entry) { return entry.needsHistory && !suites().temporal; }

bool locked(const ParamSpec &entry, const Settings &s) {
  switch (entry.category) {
  case MutationCategory::Protected:
    return true;
  case MutationCategory::Timing:
    return s.lockTiming != 0;
  case MutationCategory::Colour:
    return s.lockColour != 0;
  case MutationCategory::Structure:
    return s.lockStructure != 0;
  default:
    return false;
  }
}

// One xorshift32 draw per row that may change, in table order; rows that are
// skipped draw nothing, so a lock shifts the sequence for every later row.
void mutate(const Instance &inst, const Settings &s, double time) {
  std::uint32_t u =
      std::uint32_t(s.seed) * 1664525u + std::uint32_t(s.variation) * 1013904223u + 1013904223u;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ParamSpec &entry = specs[i];
    if (std::strcmp(entry.name, "variation") == 0) {
      writeControl(inst, i, double((s.variation + 1) % 1000001), time);
      continue;
    }
    if (locked(entry, s) || unavailable(entry)) continue;
    const double current = fieldValue(s, entry);
    u ^= u << 13;
    u ^= u >> 17;
    u ^= u << 5;
    const double d = ((u / 4294967295.0) * 2 - 1) * s.mutation;
    double v = (entry.maximum - entry.minimum) * d + current;
    if (v > entry.maximum) v = entry.maximum;
    if (v < entry.minimum) v = entry.minimum;
    writeControl(inst, i, v, time);
  }
}

// Writes a look's value to every row a look may change; seed stays.
void applyLook(const Instance &inst, std::int32_t index, double time) {
  const Settings look = preset(index);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ParamSpec &entry = specs[i];
    if (entry.category == MutationCategory::Protected || std::strcmp(entry.name, "seed") == 0 ||
        unavailable(entry))
      continue;
    writeControl(inst, i, fieldValue(look, entry), time);
  }
}

void run(Command command, const Instance &inst, const Settings &s, double time) {
  switch (command) {
  case Command::Mutate:
    mutate(inst, s, time);
    break;
  case Command::ApplyLook:
    applyLook(inst, s.presetChoice, time);
    break;
  case Command::ResetEffects:
    applyLook(inst, 0, time);
    break;
  }
}

} // namespace

OfxStatus instanceChanged(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  // Only user presses of the three buttons count; the plug-in's own writes
  // arrive with another reason, so the commands never trigger each other.
  Command command{};
  if (getString(inArgs, ofx::PropChangeReason) != ofx::ChangeUserEdited ||
      getString(inArgs, ofx::PropType) != ofx::TypeParameter ||
      !pressed(getString(inArgs, ofx::PropName), command))
    return ofx::StatReplyDefault;
  if (const char *missing = missingFeature()) {
    char text[200];
    std::snprintf(text, sizeof text, "%s did nothing: this host does not offer %s to plug-ins.",
                  buttonLabel(command), missing);
    showError(effect, text);
    return ofx::StatErrMissingHostFeature;
  }

  double time = 0;
  require(props->propGetDouble(inArgs, ofx::PropTime, 0, &time));
  // A key at a time that is not a number would land nowhere or overwrite another.
  if (!std::isfinite(time)) return ofx::StatErrValue;
  const Instance &inst = instance(effect);
  const Settings s = settings(inst, time);
  if (command == Command::Mutate && s.mutation <= 0) return ofx::StatOK;

  OfxParamSetHandle set = nullptr;
  require(effects->getParamSet(effect, &set));
  // A host without undo groups answers "missing host feature": there is
  // nothing to group, so the values are written plainly and no group is
  // closed. Any other failure stops the command.
  const OfxStatus began = params->paramEditBegin(set, undoLabel(command));
  if (began == ofx::StatErrMissingHostFeature) {
    run(command, inst, s, time);
    return ofx::StatOK;
  }
  require(began);
  try {
    run(command, inst, s, time);
  } catch (...) {
    params->paramEditEnd(set); // the command's own failure is the one reported
    throw;
  }
  require(params->paramEditEnd(set));
  return ofx::StatOK;
}

} // namespace zarvik::shell
