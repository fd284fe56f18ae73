// Checks of the plug-in's answers to the host's questions, as hosts act on
// them: the frame an identity answer tells the host to copy, and the source
// frames a frames-needed answer tells the host to prepare.
#pragma once

#include <cstddef>
#include <optional>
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

// Whether a fetch that asked for region takes in the whole of bounds (the
// image the clip holds at that time; null when the harness cannot tell). The
// plug-in declares no tiles and answers no regions of interest, so each
// input's region of interest is its whole region of definition: a fetch asks
// for it with a null region (the whole image) or one that covers the image.
bool wholeFetch(const std::optional<OfxRectD> &region, const OfxRectI *bounds);

// A time as the detail of a failure report: its whole frames, saturated to
// the range of long (0 for NaN).
long frameOf(double time);

} // namespace fuzz
