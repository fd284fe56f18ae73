#pragma once

#include <cstdint>

#include "engine/Frame.h"
#include "engine/Settings.h"
#include "engine/Vector.h"

namespace zarvik {

// Block damage, chroma blocks, edge ringing and stale patches; writes the
// scratch frame and exchanges it with the working frame.
void compressionPass(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed,
                     const FrameView *delay, double scaleX, double scaleY, const Abort &abort);

// The same with the loops of the width (simd::loopFor); every width gives
// the same pixels.
void compressionPass(Frame &work, Frame &scratch, const Settings &s, std::uint32_t frameSeed,
                     const FrameView *delay, double scaleX, double scaleY, const Abort &abort,
                     simd::Width width);

} // namespace zarvik
