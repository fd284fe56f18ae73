#pragma once

#include "engine/Frame.h"

namespace zarvik {

// 0 for the same picture, 1 for unrelated ones (or frames that cannot be
// compared), from a sparse sample grid and coarse RGB histograms.
double sceneDifference(const Frame &current, const FrameView &earlier);

} // namespace zarvik
