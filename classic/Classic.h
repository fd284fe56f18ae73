#pragma once

#include "engine/Frame.h"
#include "engine/RowPass.h"
#include "engine/Settings.h"

namespace zarvik {

// The fixed sequence of classic damages, in place. scratch is a reusable
// buffer that may be resized and swapped with frame.
void processLegacyInPlace(Frame &frame, const FrameView *history, const Settings &s, double time,
                          double scaleX, double scaleY, const Abort &abort, Frame &scratch);

// Whether every damage the settings ask for reads only the row it writes:
// no block datamosh, line sort or pixelation, and no mix with the input.
bool legacyRowLocal(const Settings &s);

// The classic pass as row passes, run in order, giving the same rows as
// processLegacyInPlace; none when the settings are not row-local or ask for
// nothing. Validates as it does.
RowPasses processLegacyRows(const Frame &frame, const Settings &s, double time, double scaleX,
                            double scaleY, const Abort &abort);

// Copying form of the classic pass; history may be null.
Frame processLegacy(const Frame &source, const Frame *history, const Settings &s, double time,
                    double scaleX, double scaleY, const Abort &abort);

} // namespace zarvik
