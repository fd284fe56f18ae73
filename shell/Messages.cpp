// Posting errors through the message suite; user text always goes in as the
// argument of a "%s" format.
#include "shell/Messages.h"

#include <cstdarg>
#include <cstdio>

namespace zarvik::shell {

Refusal refusal(OfxStatus code, const char *format, ...) {
  Refusal r;
  r.code = code;
  va_list args;
  va_start(args, format);
  std::vsnprintf(r.text.data(), r.text.size(), format, args);
  va_end(args);
  return r;
}

void showError(OfxImageEffectHandle effect, const char *text) {
  const HostSuites &set = suites();
  if (set.messageVersion < 1 || !set.messages->message) return;
  set.messages->message(effect, ofx::MessageError, "", "%s", text);
}

void showRenderError(Instance &inst, OfxImageEffectHandle effect, const char *text) {
  const HostSuites &set = suites();
  if (set.messageVersion < 2 || !set.messages->setPersistentMessage) return;
  if (set.messages->setPersistentMessage(effect, ofx::MessageError, "", "%s", text) == ofx::StatOK)
    inst.errorShown.store(true);
}

void clearRenderError(Instance &inst, OfxImageEffectHandle effect) {
  // Most renders follow a successful one: no host call then.
  if (!inst.errorShown.load(std::memory_order_relaxed) || !inst.errorShown.exchange(false)) return;
  const HostSuites &set = suites();
  if (set.messageVersion >= 2 && set.messages->clearPersistentMessage)
    set.messages->clearPersistentMessage(effect);
}

} // namespace zarvik::shell
