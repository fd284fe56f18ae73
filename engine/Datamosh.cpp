// Placeholder until this pass is built.
#include "engine/Datamosh.h"

namespace zarvik {

void motionDatamosh(Frame&, const Settings&, const MotionField&, const FrameView&, const Abort&) {}

void freezePass(Frame&, const Settings&, const std::array<const FrameView*, 3>&, double, double, double, const Abort&) {}

} // namespace zarvik
