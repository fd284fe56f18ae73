// The heavy actions that entry passes on.
#pragma once

#include "abi/Ofx.h"

namespace zarvik::shell {

// The render action; throws Status or Cancelled.
void render(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);

// Look commands on a button press; returns the action's status, throws Status.
OfxStatus instanceChanged(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);

} // namespace zarvik::shell
