// Placeholder until the render action is built.
#include "shell/Actions.h"

namespace zarvik::shell {

void render(OfxImageEffectHandle, OfxPropertySetHandle) {}

} // namespace zarvik::shell
