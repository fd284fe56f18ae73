// One host with the built bundle's plug-in bound to it, for tests that drive
// the plug-in through its binary interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/Host.h"

namespace zarvik::test {

// The bundle is opened once per process; the plug-in's globals follow
// whichever host loaded it last.
inline ofxhost::Bundle &bundle() {
  static ofxhost::Bundle b(ZARVIK_BUNDLE_PATH);
  return b;
}

struct Session {
  ofxhost::Host host;
  ofxhost::Plugin plugin;

  explicit Session(ofxhost::HostOptions options = {}, bool load = true)
      : host(options), plugin(host, *bundle().plugin(0)) {
    host.keepWrites(true);
    if (load) {
      EXPECT_EQ(plugin.load(), ofx::StatOK);
    }
  }

  // A described and created instance; fails the test on any error.
  std::unique_ptr<ofxhost::EffectInstance> instance() {
    return std::make_unique<ofxhost::EffectInstance>(plugin);
  }

  // A descriptor after Describe and DescribeInContext, both expected to work.
  ofxhost::Effect &described(const std::string &context = ofx::ContextFilter) {
    ofxhost::Effect &d = host.makeDescriptor();
    EXPECT_EQ(plugin.describe(d), ofx::StatOK);
    EXPECT_EQ(plugin.describeInContext(d, context), ofx::StatOK);
    return d;
  }
};

// The parameters of a parameter set that carry a value, in definition order.
inline std::vector<ofxhost::Param *> valueParams(const ofxhost::ParamSet &set) {
  std::vector<ofxhost::Param *> out;
  for (const auto &p : set.all())
    if (p->type() != ofx::ParamTypePage && p->type() != ofx::ParamTypeGroup) out.push_back(p.get());
  return out;
}

// The value parameters that Mutate and the looks may change: all but the mix
// and the selection, variation, look library and playback groups, whose
// parameters are protected.
inline std::set<std::string> unprotectedParams(const ofxhost::ParamSet &set) {
  static const std::set<std::string> protectedGroups{"selectionGroup", "variationGroup",
                                                     "libraryGroup", "monitorGroup"};
  std::set<std::string> out;
  for (const ofxhost::Param *p : valueParams(set))
    if (p->type() != ofx::ParamTypePushButton && p->name() != "mix" &&
        !protectedGroups.count(p->properties().getString(ofx::ParamPropParent)))
      out.insert(p->name());
  return out;
}

} // namespace zarvik::test
