#pragma once

#include "engine/Frame.h"
#include "engine/Settings.h"
#include "stages/Motion.h"

namespace zarvik {

// Sorts runs of pixels within the luminance thresholds along the chosen path
// family, in place.
void sortFrame(Frame &frame, const Settings &s, const MotionField &field, double time,
               double scaleX, double scaleY, const Abort &abort);

} // namespace zarvik
