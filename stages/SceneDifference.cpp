// Placeholder until this pass is built.
#include "stages/SceneDifference.h"

namespace zarvik {

double sceneDifference(const Frame&, const FrameView&) { return 0; }

} // namespace zarvik
