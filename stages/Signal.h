#pragma once

#include "engine/Frame.h"
#include "engine/RowPass.h"
#include "engine/Settings.h"

namespace zarvik {

// Seeded channel-failure bands and the screen vignette, in place.
void signalEnhancements(Frame &work, const Settings &s, double time, double scaleX, double scaleY,
                        const Abort &abort);
// The same as a row pass on frames of work's size.
RowPass signalRows(const Frame &work, const Settings &s, double time, double scaleY);

} // namespace zarvik
