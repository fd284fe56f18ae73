// The plug-in as this program hosts it: the bundle loaded into an in-process
// host, its description read back, and instances in the filter context with
// temporal clip access.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"

namespace zarvik::tool {

struct ParamInfo {
  std::string name, label, group, type, hint;
  double defaultValue = 0, minimum = 0, maximum = 0;
  std::vector<std::string> options; // choice options, in order
  bool enabled = true;

  bool hasValue() const;
  bool isDouble() const;
};

struct GroupInfo {
  std::string name, label;
};

// What the plug-in described, in its own order.
struct Catalog {
  std::vector<GroupInfo> groups;
  std::vector<ParamInfo> params;
  const ParamInfo *find(const std::string &name) const;
};

// "1 (kOfxStatFailed)".
std::string statusText(OfxStatus status);

class Session {
public:
  // Loads the bundle and sends Load; throws Failure.
  explicit Session(const std::string &bundlePath);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Describes and creates a filter instance; throws Failure naming the action.
  std::unique_ptr<ofxhost::EffectInstance> makeInstance();
  ofxhost::Host &host() { return hostObject; }

private:
  ofxhost::Host hostObject;
  std::unique_ptr<ofxhost::Bundle> bundle;
  std::unique_ptr<ofxhost::Plugin> plugin;
  bool loaded = false;
};

Catalog describeParams(const ofxhost::EffectInstance &instance);
// The plug-in declared that several frames may render at once.
bool fullySafe(const ofxhost::EffectInstance &instance);

} // namespace zarvik::tool
