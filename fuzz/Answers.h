// Checks of the plug-in's answers to the host's questions, as hosts act on
// them: the frame an identity answer tells the host to copy, and the source
// frames a frames-needed answer tells the host to prepare.
#pragma once

#include <cstddef>
#include <vector>

#include "host/Host.h"

namespace fuzz {

// What is wrong with an identity answer for a render at time, or null. The
// harness reads an identity as "copy Source at the render time": the
// plug-in answers identity only where the settings change nothing at that
// time (mix 0, every amount off, or a closed burst), and then the frame shown
// is the current one. A cadence hold is never an identity (it shows another
// frame), so neither cadence nor a burst moves the answered time.
const char *misreadIdentity(const ofxhost::EffectInstance::Identity &answer, double time);

// The first of times[from...] (the source frames one render fetched) that
// ranges does not declare, as hosts round (ofxhost::declaresFrame); -1 when
// every fetch was declared.
long undeclaredFetch(const std::vector<OfxRangeD> &ranges, const std::vector<double> &times,
                     std::size_t from);

// A time as the detail of a failure report: its whole frames, saturated to
// the range of long (0 for NaN).
long frameOf(double time);

} // namespace fuzz
