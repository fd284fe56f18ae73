// The suite tables a host serves; each host keeps its own copies so that a
// fault test can null a function without touching other hosts.
#pragma once

#include "abi/Ofx.h"

namespace ofxhost::detail {

OfxPropertySuiteV1 propertySuite();
OfxParameterSuiteV1 parameterSuite();
OfxImageEffectSuiteV1 imageEffectSuite();
OfxMessageSuiteV2 messageSuite();
OfxInteractSuiteV1 interactSuite();
OfxDrawSuiteV1 drawSuite();

} // namespace ofxhost::detail
