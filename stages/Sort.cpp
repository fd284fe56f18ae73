// Placeholder until this pass is built.
#include "stages/Sort.h"

namespace zarvik {

void sortFrame(Frame&, const Settings&, const MotionField&, double, double, double, const Abort&) {}

} // namespace zarvik
