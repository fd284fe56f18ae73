// Placeholder until this pass is built.
#include "stages/Warp.h"

namespace zarvik {

void warpEnhancements(Frame&, Frame&, const Settings&, double, double, double, const Abort&) {}

} // namespace zarvik
