// Placeholder until this pass is built.
#include "stages/Signal.h"

namespace zarvik {

void signalEnhancements(Frame&, const Settings&, double, double, double, const Abort&) {}

} // namespace zarvik
