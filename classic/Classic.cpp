// Placeholder until this pass is built.
#include "classic/Classic.h"

namespace zarvik {

void processLegacyInPlace(Frame&, const FrameView*, const Settings&, double, double, double, const Abort&, Frame&) {}

Frame processLegacy(const Frame& source, const Frame*, const Settings&, double, double, double, const Abort&) { return source; }

} // namespace zarvik
