#pragma once

#include <cstdint>

#include "engine/Frame.h"
#include "engine/Settings.h"
#include "engine/Vector.h"

namespace zarvik {

// Periodic sync loss, vertical roll and repeated lines, rebuilt row by row
// into the scratch frame, which is then exchanged with the working frame.
void syncLoss(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed, double time,
              double scaleY, const Abort &abort);
// The same with the row loop of the given width (the widest that runs when
// it does not), for the tests that compare the loops.
void syncLoss(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed, double time,
              double scaleY, const Abort &abort, simd::Width width);

} // namespace zarvik
