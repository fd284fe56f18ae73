// Placeholder until this pass is built.
#include "engine/Final.h"

namespace zarvik {

void finalPass(Frame&, const Frame&, const Settings&, const MotionField&, const Frame*, float, double, double, const Abort&) {}

} // namespace zarvik
