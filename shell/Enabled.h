// Controls that cannot act under the current settings are shown disabled on
// the instance. Values are never changed and nothing is hidden; the
// description keeps every control enabled except those that need earlier
// frames on a host without them, which stay disabled.
#pragma once

#include "abi/Ofx.h"

namespace zarvik::shell {

// Every rule, with the values the host shows now; after instance creation.
void followSettings(OfxImageEffectHandle effect);

// After an instance-changed action: the rules of a changed governing
// control, or all of them after a button press (the look commands may have
// rewritten any governor).
void followChange(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);

} // namespace zarvik::shell
