/*
 * Turns command-line text into parameter values and puts them on an effect instance. requireParam
 * finds a parameter that can hold a value, parseValue splits the text into one constant or several
 * keys, and parseOne checks each value against the parameter's type and range. checkSettings runs
 * that same path and drops the result, so mistakes can surface before an instance is touched;
 * applyControls runs it again and sets the values. Lookup of looks by name and the closest-name
 * hints for mistakes also live here.
 */
#include "tools/cli/Controls.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>

namespace zarvik::tool {

namespace {

constexpr const char *applyButton = "applyPreset";
constexpr const char *mutateButton = "mutate";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::size_t editDistance(const std::string &a, const std::string &b) {
  // One row of the Levenshtein table is kept: after pass i, row[j] is the distance from the first
  // i letters of a to the first j of b. diagonal saves the previous row's entry at j - 1 before it
  // is overwritten. Swapped letters cost two, as in "gian" and "gain".
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::optional<double> number(const std::string &text) {
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be a number, so "1.5x" is refused. Empty text needs its own test because
  // strtod then stops at the terminator as if all had been read. "nan" and "inf" do parse and are
  // refused by isfinite; "1e999" is refused by ERANGE.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

double parseOne(const ParamInfo &p, const std::string &text) {
  const auto fail = [&](const std::string &why) {
    return UsageError("bad value \"" + text + "\" for " + p.name + ": " + why);
  };
  std::optional<double> v;
  if (p.type == ofx::ParamTypeChoice) {
    // Option names are tried before the number, so an option called "2" is chosen by that name
    // rather than as index 2.
    for (std::size_t i = 0; i < p.options.size(); ++i)
      if (lower(p.options[i]) == lower(text)) v = double(i);
  } else if (p.type == ofx::ParamTypeBoolean) {
    const std::string t = lower(text);
    if (t == "true" || t == "on" || t == "yes") v = 1;
    if (t == "false" || t == "off" || t == "no") v = 0;
  }
  // Reached by numeric parameters, by a choice given as an index, and by booleans written as 0 or
  // 1.
  if (!v) v = number(text);
  if (!v)
    throw fail(p.type == ofx::ParamTypeChoice ? "not a number or option name" : "not a number");
  // The value counts, not the spelling: "2.0" suits an integer parameter and "2.5" does not.
  if (!p.isDouble() && *v != std::trunc(*v)) throw fail("a whole number is needed");
  if (*v < p.minimum || *v > p.maximum)
    throw UsageError("value " + text + " is out of range for " + p.name + " (" + rangeText(p) +
                     ")");
  return *v;
}

// Returns a reference into the catalog, which must outlive it. A parameter that exists but holds
// no value gets its own message, and the known buttons name the option that presses them.
const ParamInfo &requireParam(const Catalog &catalog, const std::string &name) {
  const ParamInfo *p = catalog.find(name);
  if (p && p->hasValue()) return *p;
  if (p && p->type == ofx::ParamTypePushButton) {
    if (name == mutateButton)
      throw UsageError(name +
                       " is a button and takes no value; use --mutate N to press it N times");
    if (name == applyButton)
      throw UsageError(name + " is a button and takes no value; use --look NAME to apply a look");
    throw UsageError(name + " is a button and takes no value");
  }
  if (p) throw UsageError(name + " is a " + typeName(p->type) + " and takes no value");
  std::vector<std::string> names;
  // Only parameters that take a value are offered as hints, since any other would fail again.
  for (const ParamInfo &q : catalog.params)
    if (q.hasValue()) names.push_back(q.name);
  const std::vector<std::string> near = closestNames(name, names);
  throw UsageError("unknown parameter \"" + name + "\"" +
                   (near.empty() ? "" : "; closest: " + joined(near)));
}

std::string normalised(const std::string &s) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for a negative char. "Old Film-2" becomes
  // "oldfilm2".
  for (unsigned char c : s)
    if (std::isalnum(c)) out.push_back(char(std::tolower(c)));
  return out;
}

void require(OfxStatus status, const std::string &what) {
  // Every status but StatOK is a failure, a default reply included.
  if (status != ofx::StatOK)
    throw Failure("the plug-in failed " + what + " with status " + statusText(status),
                  ExitCode::PluginRefused);
}

} // namespace

std::string show(double v) {
  std::ostringstream s;
  // Fifteen digits show 0.1 as "0.1"; seventeen would show 0.10000000000000001.
  s << std::setprecision(15) << v;
  return s.str();
}

std::string rangeText(const ParamInfo &p) { return show(p.minimum) + " to " + show(p.maximum); }

std::string typeName(const std::string &type) {
  const std::string prefix = "OfxParamType";
  return type.rfind(prefix, 0) == 0 ? type.substr(prefix.size()) : type;
}

std::vector<std::string> closestNames(const std::string &name,
                                      const std::vector<std::string> &candidates,
                                      std::size_t count) {
  std::vector<std::pair<std::size_t, std::string>> scored;
  // A candidate that contains the name comes first, then by edit distance.
  for (const std::string &c : candidates) {
    const bool contains = lower(c).find(lower(name)) != std::string::npos;
    // The added 1 keeps each edit distance behind the candidates that contain the name. The stable
    // sort below leaves ties in the order the candidates came in.
    scored.push_back({contains ? 0 : 1 + editDistance(lower(name), lower(c)), c});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < scored.size() && i < count; ++i)
    out.push_back(scored[i].second);
  return out;
}

std::vector<Key> parseValue(const ParamInfo &param, const std::string &text) {
  // A NaN time marks a constant. number() refuses NaN, so no key typed by the user can be mistaken
  // for one.
  if (text.find('@') == std::string::npos)
    return {{std::numeric_limits<double>::quiet_NaN(), parseOne(param, text)}};
  std::vector<Key> keys;
  std::istringstream parts(text);
  std::string part;
  // "0@1,1@24" gives value 0 at frame 1 and value 1 at frame 24. Once one part has an @ all need
  // it, so "0@1,5" is refused; a trailing comma adds no part.
  while (std::getline(parts, part, ',')) {
    const std::size_t at = part.find('@');
    const std::optional<double> time =
        at == std::string::npos ? std::nullopt : number(part.substr(at + 1));
    if (!time) throw UsageError("bad key \"" + part + "\" for " + param.name + ": use VALUE@FRAME");
    keys.push_back({*time, parseOne(param, part.substr(0, at))});
  }
  return keys;
}

void checkSettings(const Catalog &catalog, const std::vector<Setting> &settings) {
  for (const Setting &s : settings)
    parseValue(requireParam(catalog, s.name), s.value);
}

int lookIndex(const Catalog &catalog, const std::string &name) {
  const ParamInfo *choice = catalog.find(lookParam);
  // The button is required as well, because setting the choice is followed by a press to apply it.
  if (!choice || choice->options.empty() || !catalog.find(applyButton))
    throw Failure("the plug-in offers no looks");
  for (std::size_t i = 0; i < choice->options.size(); ++i)
    if (normalised(choice->options[i]) == normalised(name)) return int(i);
  // Numbers count from 0 and are tried only after no name matched.
  if (const std::optional<double> v = number(name))
    if (*v == std::trunc(*v) && *v >= 0 && *v < double(choice->options.size())) return int(*v);
  throw UsageError("unknown look \"" + name +
                   "\"; closest: " + joined(closestNames(name, choice->options)));
}

void applyControls(ofxhost::EffectInstance &instance, const Catalog &catalog,
                   const Options &options, int look, double time) {
  // A negative look leaves the starting look alone. The look goes first because pressing its
  // button later could overwrite the settings, and Mutate comes last so that it starts from them.
  if (look >= 0) {
    instance.setValue(lookParam, look);
    require(instance.press(applyButton, time), "Apply Look");
  }
  for (const Setting &s : options.settings) {
    const ParamInfo &p = requireParam(catalog, s.name);
    const std::vector<Key> keys = parseValue(p, s.value);
    ofxhost::Param &param = instance.param(p.name);
    if (keys.size() == 1 && std::isnan(keys[0].time)) {
      // Keys already on the parameter, such as any set by a look, are removed so that the constant
      // holds at all times.
      param.deleteKeys();
      param.setValue(keys[0].value);
    } else {
      // Old keys are cleared here too, so that only the given ones shape the curve.
      param.deleteKeys();
      for (const Key &k : keys)
        param.setKey(k.time, k.value);
    }
  }
  if (options.mutate > 0 && !catalog.find(mutateButton)) throw Failure("the plug-in has no Mutate");
  // Each press acts on the result of the one before, so N presses are not the same as one.
  for (int i = 0; i < options.mutate; ++i)
    require(instance.press(mutateButton, time), "Mutate");
}

} // namespace zarvik::tool
