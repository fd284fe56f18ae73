#pragma once

#include <cstdint>

#include "engine/Frame.h"
#include "engine/Settings.h"

namespace zarvik {

// Block damage, chroma blocks, edge ringing and stale patches; writes the
// scratch frame and exchanges it with the working frame.
void compressionPass(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed,
                     const FrameView *delay, double scaleX, double scaleY, const Abort &abort);

} // namespace zarvik
