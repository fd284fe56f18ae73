// The warning for a connected mask that selects nothing: a host reading the
// mask's alpha from a source without alpha hands over an all-zero matte, and
// the look then silently does nothing. Rendering itself is unchanged.
#pragma once

#include "abi/Ofx.h"
#include "engine/Frame.h"
#include "shell/Shell.h"

namespace zarvik::shell {

// What a render learned about the external mask.
enum class MaskUse {
  Unknown, // the render did not look (a pass-through)
  None,    // no external mask in use: the mode is another, or nothing is connected
  Holds,   // the matte is above zero somewhere in the render window
  Empty,   // the matte is zero over the whole render window
};

// Whether the mask frame, aligned with the source frame at origin, holds any
// matte inside the render window.
MaskUse maskUse(const Frame &mask, const OfxRectI &origin, const OfxRectI &window,
                OfxImageEffectHandle effect);

// After a successful render: shows the warning while the mask is empty and
// takes it away once it holds a matte again or is no longer used.
// errorCleared says that the render took a render error off the instance,
// which also took any warning with it.
void followMask(Instance &inst, OfxImageEffectHandle effect, MaskUse use, bool errorCleared);

} // namespace zarvik::shell
