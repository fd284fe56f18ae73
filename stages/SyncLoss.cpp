// Placeholder until this pass is built.
#include "stages/SyncLoss.h"

namespace zarvik {

void syncLoss(Frame&, Frame&, const Settings&, std::uint32_t, double, double, const Abort&) {}

} // namespace zarvik
