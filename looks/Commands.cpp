// Placeholder until the look commands are built.
#include "shell/Actions.h"

namespace zarvik::shell {

OfxStatus instanceChanged(OfxImageEffectHandle, OfxPropertySetHandle) {
  return ofx::StatReplyDefault;
}

} // namespace zarvik::shell
