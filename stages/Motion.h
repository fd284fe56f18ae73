#pragma once

#include <cstdint>

#include "engine/Frame.h"
#include "engine/MotionField.h"

namespace zarvik {

// Where each block of the current frame lies in the reference. An empty field
// when the reference has no pixels or another size.
MotionField estimateMotion(const Frame &current, const FrameView &reference, std::int32_t block,
                           std::int32_t search, double scaleX, double scaleY, const Abort &abort);

} // namespace zarvik
