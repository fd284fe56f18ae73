#pragma once

#include "engine/Frame.h"
#include "engine/MotionField.h"
#include "engine/RowPass.h"
#include "engine/Settings.h"

namespace zarvik {

// Selection matte, mix and viewer modes: blends the source towards the
// processed working frame, or draws a diagnostic view. mask is null unless a
// fitting external mask exists.
void finalPass(Frame &work, const Frame &source, const Settings &s, const MotionField &field,
               const Frame *mask, float mixAmount, double scaleX, double scaleY,
               const Abort &abort);

// The same as an in-place pass on any range of rows of the working frame;
// source, field and mask must outlive it.
RowPass finalRows(const Frame &source, const Settings &s, const MotionField &field,
                  const Frame *mask, float mixAmount, double scaleX, double scaleY);

} // namespace zarvik
