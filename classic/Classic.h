#pragma once

#include "engine/Frame.h"
#include "engine/Settings.h"

namespace zarvik {

// The fixed sequence of classic damages, in place. scratch is a reusable
// buffer that may be resized and swapped with frame.
void processLegacyInPlace(Frame &frame, const FrameView *history, const Settings &s, double time,
                          double scaleX, double scaleY, const Abort &abort, Frame &scratch);

// Copying form of the classic pass; history may be null.
Frame processLegacy(const Frame &source, const Frame *history, const Settings &s, double time,
                    double scaleX, double scaleY, const Abort &abort);

} // namespace zarvik
