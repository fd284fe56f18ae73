// Placeholder until this pass is built.
#include "engine/Compression.h"

namespace zarvik {

void compressionPass(Frame&, Frame&, const Settings&, std::uint32_t, const FrameView*, double, double, const Abort&) {}

} // namespace zarvik
