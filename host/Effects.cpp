// Effect descriptors and instances, and the image-effect suite.
#include "host/Host.h"
#include "host/Registry.h"
#include "host/Suites.h"

namespace ofxhost {

Effect::Effect(Host &host, bool isInstance) : instance(isInstance), props(host), paramSet(host) {
  // Registers the address as a live effect; from() accepts a handle only while this entry exists.
  detail::track(this, detail::Kind::Effect);
  props.setString(ofx::PropType, isInstance ? ofx::TypeImageEffectInstance : ofx::TypeImageEffect);
}

// Once the entry is gone, a handle the plug-in still holds is answered as a bad handle.
Effect::~Effect() { detail::untrack(this, detail::Kind::Effect); }

Effect *Effect::from(OfxImageEffectHandle handle) {
  // The handle is the object's own address. It is looked up in the registry before the cast, so a
  // stale or foreign pointer turns into null without being read.
  return detail::live(handle, detail::Kind::Effect) ? reinterpret_cast<Effect *>(handle) : nullptr;
}

Clip *Effect::clip(const std::string &name) const {
  for (const auto &c : clipList)
    if (c->name() == name) return c.get();
  return nullptr;
}

Clip &Effect::defineClip(const std::string &name) {
  // Each clip is allocated separately, so its address, which also serves as its handle, stays the
  // same when the list grows. Duplicate names are not checked here; clipDefine does that first.
  clipList.push_back(std::make_unique<Clip>(props.host(), name));
  return *clipList.back();
}

// ---------------------------------------------------------------------------
// The suite

namespace {

// Shared frame of the effect calls: resolve the handle, take the host lock, report the call to the
// host, then run the body. The lock is held until the body returns, so bodies may use the effect
// and host freely but should stay short.
template <class Body>
OfxStatus withEffect(OfxImageEffectHandle handle, const char *function, const char *name,
                     Body body) {
  Effect *e = Effect::from(handle);
  if (!e) return ofx::StatErrBadHandle;
  Host &host = e->properties().host();
  auto lock = host.lock();
  // A non-zero answer from enter becomes the result of the call and the body never runs, so
  // outputs stay untouched.
  if (OfxStatus st = host.enter(function, name)) return st;
  return body(*e, host);
}

template <class Body>
OfxStatus withClip(OfxImageClipHandle handle, const char *function, Body body) {
  Clip *c = Clip::from(handle);
  if (!c) return ofx::StatErrBadHandle;
  Host &host = c->properties().host();
  auto lock = host.lock();
  if (OfxStatus st = host.enter(function, c->name().c_str())) return st;
  return body(*c, host);
}

OfxStatus getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle *props) {
  return withEffect(effect, "getPropertySet", nullptr, [&](Effect &e, Host &) -> OfxStatus {
    // Checked after enter, so the host is told of calls with a null argument as well.
    if (!props) return ofx::StatErrValue;
    *props = e.properties().handle();
    return ofx::StatOK;
  });
}

OfxStatus getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle *set) {
  return withEffect(effect, "getParamSet", nullptr, [&](Effect &e, Host &) -> OfxStatus {
    if (!set) return ofx::StatErrValue;
    *set = e.params().handle();
    return ofx::StatOK;
  });
}

OfxStatus clipDefine(OfxImageEffectHandle effect, const char *name, OfxPropertySetHandle *props) {
  return withEffect(effect, "clipDefine", name, [&](Effect &e, Host &) -> OfxStatus {
    if (!name) return ofx::StatErrValue;
    // Clips are defined on descriptors only; for this call an instance is the wrong kind of
    // handle.
    if (e.isInstance()) return ofx::StatErrBadHandle;
    // Keeps names unique among clips defined through the suite, which matters because Effect::clip
    // returns the first match.
    if (e.clip(name)) return ofx::StatErrExists;
    Clip &c = e.defineClip(name);
    if (props) *props = c.properties().handle();
    return ofx::StatOK;
  });
}

OfxStatus clipGetHandle(OfxImageEffectHandle effect, const char *name, OfxImageClipHandle *clip,
                        OfxPropertySetHandle *props) {
  return withEffect(effect, "clipGetHandle", name, [&](Effect &e, Host &) -> OfxStatus {
    // A null name is answered like an unknown one, not as a bad value.
    Clip *c = name ? e.clip(name) : nullptr;
    if (!c) return ofx::StatErrUnknown;
    if (!clip) return ofx::StatErrValue;
    *clip = c->handle();
    // The property set is optional, while the clip handle is required.
    if (props) *props = c->properties().handle();
    return ofx::StatOK;
  });
}

OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle *props) {
  return withClip(clip, "clipGetPropertySet", [&](Clip &c, Host &) -> OfxStatus {
    if (!props) return ofx::StatErrValue;
    *props = c.properties().handle();
    return ofx::StatOK;
  });
}

// The provider runs without the host lock, so that slow image sources do not
// serialise concurrent renders.
OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD *region,
                       OfxPropertySetHandle *image) {
  // Does not go through withClip, which would hold the lock for the whole call. The lock is taken
  // twice instead: once to admit the call and once to record the result.
  Clip *c = Clip::from(clip);
  if (!c) return ofx::StatErrBadHandle;
  Host &host = c->properties().host();
  {
    auto lock = host.lock();
    if (OfxStatus st = host.enter("clipGetImage", c->name().c_str())) return st;
    if (!image) return ofx::StatErrValue;
    // Decided on the time the plug-in asked for, before servedTime maps it to the one actually
    // fetched.
    if (!c->serves(time)) return ofx::StatFailed;
  }
  // The shared pointer keeps the image alive while no lock is held. It may be null, and is then
  // passed on for fetchImage to answer.
  std::shared_ptr<Image> found = c->image(host.servedTime(time));
  auto lock = host.lock();
  return host.fetchImage(*c, time, region, std::move(found), image);
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
  // An image handle is a property set handle, so the set itself leads back to its host.
  PropertySet *set = PropertySet::from(image);
  if (!set) return ofx::StatErrBadHandle;
  Host &host = set->host();
  auto lock = host.lock();
  if (OfxStatus st = host.enter("clipReleaseImage")) return st;
  return host.releaseImage(image);
}

// The bounds of the image the clip would hand out at that time.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime time, OfxRectD *bounds) {
  return withClip(clip, "clipGetRegionOfDefinition", [&](Clip &c, Host &) -> OfxStatus {
    if (!bounds) return ofx::StatErrValue;
    std::shared_ptr<Image> image = c.image(time);
    // A clip with no image at this time has no bounds to report, so bounds is left unwritten.
    if (!image) return ofx::StatFailed;
    const OfxRectI &b = image->bounds();
    *bounds = {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
    return ofx::StatOK;
  });
}

// Returns a flag and not a status, so errors have no channel of their own: a bad handle or a call
// refused by enter reads as 0, carry on. In both cases pollAbort is not reached.
int abortQuery(OfxImageEffectHandle effect) {
  Effect *e = Effect::from(effect);
  if (!e) return 0;
  Host &host = e->properties().host();
  auto lock = host.lock();
  if (host.enter("abort")) return 0;
  return host.pollAbort() ? 1 : 0;
}

// Image memory is not served: every call answers ofx::StatErrUnsupported.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, std::size_t, OfxImageMemoryHandle *) {
  return ofx::StatErrUnsupported;
}
OfxStatus imageMemoryFree(OfxImageMemoryHandle) { return ofx::StatErrUnsupported; }
OfxStatus imageMemoryLock(OfxImageMemoryHandle, void **) { return ofx::StatErrUnsupported; }
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) { return ofx::StatErrUnsupported; }

} // namespace

OfxImageEffectSuiteV1 detail::imageEffectSuite() {
  // The entries are matched to the suite's fields by position. Some share a signature, such as
  // imageMemoryFree and imageMemoryUnlock, so swapping them would still compile.
  return {getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
          clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
          abortQuery,         imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
          imageMemoryUnlock};
}

} // namespace ofxhost
