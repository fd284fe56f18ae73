// Placeholder until this pass is built.
#include "engine/Cadence.h"

namespace zarvik {

void cadencePass(Frame&, const Settings&, const FrameView*, const FrameView*, const FrameView*, const Abort&) {}

} // namespace zarvik
