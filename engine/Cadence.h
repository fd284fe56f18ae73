#pragma once

#include "engine/Frame.h"
#include "engine/Settings.h"

namespace zarvik {

// Frame cadence with per-channel update intervals; a null channel view reads
// the working frame itself.
void cadencePass(Frame &work, const Settings &s, const FrameView *red, const FrameView *green,
                 const FrameView *blue, const Abort &abort);

} // namespace zarvik
