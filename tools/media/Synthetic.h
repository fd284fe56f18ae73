// The built-in test clip: moving shapes over gradients and fine texture, with
// a hard scene cut partway and a highlight above 1, so that motion, sorting,
// history and the cut guard all have something to act on.
#pragma once

#include "tools/media/Picture.h"

namespace zarvik::tool {

struct SyntheticClip {
  int width = 640;
  int height = 360;
  int length = 48;

  int cutFrame() const { return length * 5 / 8; } // first frame of the second scene
  // Frame t (0 <= t < length); the same arguments always give the same pixels.
  Picture frame(int t) const;
};

} // namespace zarvik::tool
