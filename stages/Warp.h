#pragma once

#include "engine/Frame.h"
#include "engine/Settings.h"
#include "engine/Vector.h"

namespace zarvik {

// Digital melt and CRT curvature, resampled into the scratch frame, which is
// then exchanged with the working frame.
void warpEnhancements(Frame &work, Frame &scratch, const Settings &s, double time, double scaleX,
                      double scaleY, const Abort &abort);

// The same with the loops of the width (simd::loopFor); every width gives
// the same pixels.
void warpEnhancements(Frame &work, Frame &scratch, const Settings &s, double time, double scaleX,
                      double scaleY, const Abort &abort, simd::Width width);

} // namespace zarvik
