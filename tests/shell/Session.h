// One host with the built bundle's plug-in bound to it, for tests that drive
// the plug-in through its binary interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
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

} // namespace zarvik::test
