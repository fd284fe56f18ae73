// Placeholder until this pass is built.
#include "stages/Motion.h"

namespace zarvik {

Vector MotionField::at(std::int32_t, std::int32_t) const { return {0, 0, 0}; }

MotionField estimateMotion(const Frame&, const FrameView&, std::int32_t, std::int32_t, double, double, const Abort&) { return {}; }

} // namespace zarvik
