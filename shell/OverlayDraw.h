// The two ways of drawing the overlay's strokes: OpenGL 1.x immediate calls
// on the context a host makes current (overlays of standard version 1.4),
// or the host's draw suite (version 1.5).
#pragma once

#include <vector>

#include "abi/Ofx.h"
#include "shell/ShapeOverlay.h"

namespace zarvik::shell {

// The OpenGL entry points come from the host process when it draws, so the
// binary links no OpenGL library; a host without them gets nothing drawn.
void drawWithOpenGl(const std::vector<Stroke> &strokes);

void drawWithSuite(const OfxDrawSuiteV1 &suite, OfxDrawContextHandle context,
                   const std::vector<Stroke> &strokes);

} // namespace zarvik::shell
