#pragma once

#include <array>

#include "engine/Frame.h"
#include "engine/MotionField.h"
#include "engine/Settings.h"

namespace zarvik {

// Drags the delay frame along the current motion field.
void motionDatamosh(Frame &work, const Settings &s, const MotionField &field,
                    const FrameView &delay, const Abort &abort);

// Holds or delays a seeded share of blocks in three staggered buckets; a null
// view leaves its bucket's blocks unchanged.
void freezePass(Frame &work, const Settings &s, const std::array<const FrameView *, 3> &views,
                double time, double scaleX, double scaleY, const Abort &abort);

} // namespace zarvik
