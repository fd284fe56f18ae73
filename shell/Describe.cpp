// The description of one context: clips, the page, its groups and every
// parameter of the table.
#include <cmath>
#include <string>
#include <string_view>

#include "shell/Params.h"

namespace zarvik::shell {
namespace {

// Declares the effect's inputs and controls to the host in one pass that describeContext starts:
// the clips, then the page with its groups, then one parameter for each row of specs. A definition
// yields a property set, which is filled in straight afterwards. Groups precede the parameters,
// which refer to their parent by name. Where the host offers no temporal access, the source clip
// does not ask for it and history parameters are disabled.
OfxPropertySetHandle defineClip(OfxImageEffectHandle descriptor, const char *name) {
  OfxPropertySetHandle clip = nullptr;
  require(effects->clipDefine(descriptor, name, &clip));
  setString(clip, ofx::PropSupportedComponents, ofx::ComponentRGBA);
  setInt(clip, ofx::PropSupportsTiles, 0);
  return clip;
}

void defineClips(OfxImageEffectHandle descriptor) {
  OfxPropertySetHandle source = defineClip(descriptor, "Source");
  setInt(source, ofx::PropTemporalClipAccess, suites().temporal ? 1 : 0);
  defineClip(descriptor, "Output");
  OfxPropertySetHandle mask = defineClip(descriptor, "Mask");
  // defineClip has already set RGBA alone; alpha takes index 0 and RGBA moves to 1, so a mask may
  // be either.
  setString(mask, ofx::PropSupportedComponents, ofx::ComponentAlpha, 0);
  setString(mask, ofx::PropSupportedComponents, ofx::ComponentRGBA, 1);
  setInt(mask, ofx::PropClipOptional, 1);
  setInt(mask, ofx::PropClipIsMask, 1);
}

OfxPropertySetHandle define(OfxParamSetHandle set, const char *type, const char *name) {
  OfxPropertySetHandle param = nullptr;
  require(params->paramDefine(set, type, name, &param));
  return param;
}

void defineGroups(OfxParamSetHandle set) {
  OfxPropertySetHandle page = define(set, ofx::ParamTypePage, "controls");
  setString(page, ofx::PropLabel, "Zarvik");
  for (std::size_t i = 0; i < groups.size(); ++i) {
    OfxPropertySetHandle group = define(set, ofx::ParamTypeGroup, groups[i].name);
    setString(group, ofx::PropLabel, groups[i].label);
    // Only groups become page children, placed in table order by i.
    setString(page, ofx::ParamPropPageChild, groups[i].name, int(i));
    setInt(group, ofx::ParamPropGroupOpen, i == 0 ? 1 : 0);
  }
}

// Sets each piece between vertical bars as one option; a trailing bar adds none.
void setOptions(OfxPropertySetHandle param, std::string_view options) {
  int index = 0;
  while (!options.empty()) {
    const std::size_t bar = options.find('|');
    // The copy supplies the terminating null that a view into the middle of the text lacks. "A|B|"
    // sets A at 0 and B at 1, then the text is empty and the loop ends.
    const std::string piece(options.substr(0, bar));
    setString(param, ofx::ParamPropChoiceOption, piece.c_str(), index++);
    // Without this exit after the last piece, npos + 1 would wrap to 0, nothing would be removed
    // and the loop would never end.
    if (bar == std::string_view::npos) break;
    options.remove_prefix(bar + 1);
  }
}

void setDoubleRange(OfxPropertySetHandle param, const ParamSpec &row) {
  setDouble(param, ofx::ParamPropDefault, row.defaultValue);
  setDouble(param, ofx::ParamPropMin, row.minimum);
  setDouble(param, ofx::ParamPropMax, row.maximum);
  setDouble(param, ofx::ParamPropDisplayMin, row.minimum);
  setDouble(param, ofx::ParamPropDisplayMax, row.maximum);
  setDouble(param, ofx::ParamPropIncrement, 0.01);
}

// The table holds doubles; fractions are dropped toward zero, so -1.5 becomes -1.
void setIntegerRange(OfxPropertySetHandle param, const ParamSpec &row) {
  setInt(param, ofx::ParamPropDefault, int(std::trunc(row.defaultValue)));
  setInt(param, ofx::ParamPropMin, int(std::trunc(row.minimum)));
  setInt(param, ofx::ParamPropMax, int(std::trunc(row.maximum)));
  setInt(param, ofx::ParamPropDisplayMin, int(std::trunc(row.minimum)));
  setInt(param, ofx::ParamPropDisplayMax, int(std::trunc(row.maximum)));
}

void defineParam(OfxParamSetHandle set, const ParamSpec &row) {
  OfxPropertySetHandle param = define(set, row.type, row.name);
  setString(param, ofx::PropLabel, row.label);
  setString(param, ofx::ParamPropParent, row.parent);
  setString(param, ofx::ParamPropHint, row.hint);
  // As a view, the comparisons below compare text, not addresses.
  const std::string_view type(row.type);
  // A button holds no value, so it gets no default and also skips the history check at the end.
  if (type == ofx::ParamTypePushButton) return;
  if (type == ofx::ParamTypeDouble) {
    setDoubleRange(param, row);
  } else if (type == ofx::ParamTypeInteger) {
    setIntegerRange(param, row);
  } else {
    // For a choice the default is an option index counted from 0, so 2 selects the third piece of
    // row.options.
    setInt(param, ofx::ParamPropDefault, int(std::trunc(row.defaultValue)));
    if (type == ofx::ParamTypeChoice) setOptions(param, row.options);
  }
  // Without earlier frames these do nothing: shown greyed out, values kept.
  if (!suites().temporal && row.needsHistory) setInt(param, ofx::ParamPropEnabled, 0);
}

} // namespace

void describeContext(OfxImageEffectHandle descriptor) {
  defineClips(descriptor);
  OfxParamSetHandle set = nullptr;
  require(effects->getParamSet(descriptor, &set));
  defineGroups(set);
  for (const ParamSpec &row : specs)
    defineParam(set, row);
}

} // namespace zarvik::shell
