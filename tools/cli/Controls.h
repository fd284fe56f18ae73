// Parameters from the command line: --set values and keys checked against
// what the plug-in described, and looks and Mutate pressed through the
// plug-in's own buttons.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/Closest.h"
#include "tools/cli/Options.h"
#include "tools/cli/Session.h"

namespace zarvik::tool {

struct Key {
  double time;
  double value;
};

// A --set value for one parameter: one constant (time NaN) or keys.
std::vector<Key> parseValue(const ParamInfo &param, const std::string &text);

// The index of a starting look by name (case, spaces and punctuation ignored)
// or number; throws UsageError naming the closest looks.
int lookIndex(const Catalog &catalog, const std::string &name);

// Look, then settings, then Mutate presses, at `time`; throws Failure.
void applyControls(ofxhost::EffectInstance &instance, const Catalog &catalog,
                   const Options &options, int look, double time);
// Checks every --set before anything else runs; throws UsageError.
void checkSettings(const Catalog &catalog, const std::vector<Setting> &settings);

// The choice parameter that holds the starting look.
inline constexpr const char *lookParam = "presetChoice";

// A value as the listings and messages show it ("0.5", "1e+06").
std::string show(double value);
// "MIN to MAX" of a numeric parameter.
std::string rangeText(const ParamInfo &param);
// A parameter type without its prefix ("Double").
std::string typeName(const std::string &type);

} // namespace zarvik::tool
