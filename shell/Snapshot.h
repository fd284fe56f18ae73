#pragma once

#include <utility>

#include "abi/Ofx.h"
#include "engine/Settings.h"
#include "shell/Shell.h"

namespace zarvik::shell {

// Every parameter's value at a time, clamped; throws Status, or for a value
// that is not finite a Refusal (ofx::StatErrValue) naming the parameter.
Settings settings(const Instance &instance, double time);

// The clip's frame range, or (time, time) when it is missing or malformed.
std::pair<double, double> frameRange(OfxImageClipHandle clip, double time);

} // namespace zarvik::shell
