#pragma once

#include "engine/Frame.h"
#include "engine/Settings.h"

namespace zarvik {

// Digital melt and CRT curvature, resampled into the scratch frame, which is
// then exchanged with the working frame.
void warpEnhancements(Frame &work, Frame &scratch, const Settings &s, double time, double scaleX,
                      double scaleY, const Abort &abort);

} // namespace zarvik
