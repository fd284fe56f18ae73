// The viewer overlay of the ellipse and rectangle selections: the outline,
// a centre handle, four edge handles and a rotation handle, active while the
// selection is a shape. One drag is one undo group.
#pragma once

#include "abi/Ofx.h"

namespace zarvik::shell {

// Sets the overlay entries on the plug-in descriptor: the OpenGL one where
// the host shows overlays, and the draw-suite one where it also offers the
// draw suite. A host may refuse them: the description goes on without.
void declareOverlays(OfxPropertySetHandle descriptor);

} // namespace zarvik::shell
