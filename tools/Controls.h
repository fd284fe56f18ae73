// Parameters from the command line: --set values and keys checked against
// what the plug-in described, looks and Mutate pressed through the plug-in's
// own buttons, and the listings.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/Options.h"
#include "tools/Session.h"

namespace zarvik::tool {

// Up to `count` names closest to `name` (edit distance, ignoring case).
std::vector<std::string> closestNames(const std::string &name,
                                      const std::vector<std::string> &candidates,
                                      std::size_t count = 3);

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

void listParams(std::ostream &out, const Catalog &catalog);
void listLooks(std::ostream &out, const Catalog &catalog);
// The same as JSON: an array of parameter objects, and an array of look names.
void listParamsJson(std::ostream &out, const Catalog &catalog);
void listLooksJson(std::ostream &out, const Catalog &catalog);

} // namespace zarvik::tool
