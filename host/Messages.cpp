// The message suite: transient and persistent messages, recorded per host.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/Host.h"
#include "host/Suites.h"

namespace ofxhost {
namespace {

bool persistentType(const char *type) {
  return type && (std::strcmp(type, ofx::MessageError) == 0 ||
                  std::strcmp(type, ofx::MessageWarning) == 0 ||
                  std::strcmp(type, ofx::MessageMessage) == 0);
}

// Formats twice, first to measure and then to write. "frame %d" with 12 measures 8, so 9
// characters are reserved and the terminator is popped off. A format error gives an empty string.
std::string formatted(const char *format, va_list args) {
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and the real one stays fresh.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size < 0) return {};
  std::string text(std::size_t(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

// The host is reached through the effect, so the handle is resolved before the lock is taken.
// Arguments are checked after enter, so a call with bad ones still passes through it.
OfxStatus post(void *handle, const char *type, const char *id, const char *format, va_list args,
               bool persistent) {
  // A null handle names no effect, so no host can record the message.
  if (!handle && !persistent) return ofx::StatOK;
  Effect *e = Effect::from(static_cast<OfxImageEffectHandle>(handle));
  if (!e) return ofx::StatErrBadHandle;
  Host &host = e->properties().host();
  auto lock = host.lock();
  if (OfxStatus st = host.enter(persistent ? "setPersistentMessage" : "message")) return st;
  // A persistent message needs an instance and one of three types; a transient one takes any
  // non-null type.
  if (!type || !format || (persistent && (!e->isInstance() || !persistentType(type))))
    return ofx::StatErrValue;
  host.recordMessage({e, type, id ? id : "", format, formatted(format, args), persistent});
  return ofx::StatOK;
}

OfxStatus message(void *handle, const char *type, const char *id, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The status is kept so that va_end runs here, in the function that called va_start.
  const OfxStatus st = post(handle, type, id, format, args, false);
  va_end(args);
  return st;
}

OfxStatus setPersistentMessage(void *handle, const char *type, const char *id, const char *format,
                               ...) {
  va_list args;
  va_start(args, format);
  const OfxStatus st = post(handle, type, id, format, args, true);
  va_end(args);
  return st;
}

OfxStatus clearPersistentMessage(void *handle) {
  Effect *e = Effect::from(static_cast<OfxImageEffectHandle>(handle));
  // A descriptor is refused as a bad handle here, whereas post answers it with StatErrValue.
  if (!e || !e->isInstance()) return ofx::StatErrBadHandle;
  Host &host = e->properties().host();
  auto lock = host.lock();
  if (OfxStatus st = host.enter("clearPersistentMessage")) return st;
  host.clearPersistent(*e);
  return ofx::StatOK;
}

} // namespace

OfxMessageSuiteV2 detail::messageSuite() {
  // Matched by position: the first two share a signature, so swapping them would still compile.
  return {message, setPersistentMessage, clearPersistentMessage};
}

} // namespace ofxhost
