// The host object: suites, faults, records, owned effects and fetched images.
#include <algorithm>
#include <cstring>

#include "host/Host.h"
#include "host/Suites.h"

namespace ofxhost {
namespace {

// Each name's position in this table, and in the three below, is the index of its pointer in the
// matching suite struct, since clearSlot turns the index straight into a byte offset. Reordering
// an entry would make removeFunction null a different function without any error.
constexpr const char *propertyFunctions[] = {
    "propSetPointer", "propSetString",  "propSetDouble",   "propSetInt",     "propSetPointerN",
    "propSetStringN", "propSetDoubleN", "propSetIntN",     "propGetPointer", "propGetString",
    "propGetDouble",  "propGetInt",     "propGetPointerN", "propGetStringN", "propGetDoubleN",
    "propGetIntN",    "propReset",      "propGetDimension"};

constexpr const char *parameterFunctions[] = {
    "paramDefine",      "paramGetHandle",      "paramSetGetPropertySet", "paramGetPropertySet",
    "paramGetValue",    "paramGetValueAtTime", "paramGetDerivative",     "paramGetIntegral",
    "paramSetValue",    "paramSetValueAtTime", "paramGetNumKeys",        "paramGetKeyTime",
    "paramGetKeyIndex", "paramDeleteKey",      "paramDeleteAllKeys",     "paramCopy",
    "paramEditBegin",   "paramEditEnd"};

constexpr const char *effectFunctions[] = {"getPropertySet",
                                           "getParamSet",
                                           "clipDefine",
                                           "clipGetHandle",
                                           "clipGetPropertySet",
                                           "clipGetImage",
                                           "clipReleaseImage",
                                           "clipGetRegionOfDefinition",
                                           "abort",
                                           "imageMemoryAlloc",
                                           "imageMemoryFree",
                                           "imageMemoryLock",
                                           "imageMemoryUnlock"};

constexpr const char *messageFunctions[] = {"message", "setPersistentMessage",
                                            "clearPersistentMessage"};

// Nulls slot i of a suite table; every slot is one function pointer.
template <class Suite, std::size_t N>
bool clearSlot(Suite &suite, const char *const (&names)[N], const std::string &function) {
  // Checks only that there are as many names as pointer-sized slots, so a missing or extra name
  // stops the build but a swapped pair does not.
  static_assert(sizeof(Suite) == N * sizeof(void *));
  for (std::size_t i = 0; i < N; ++i) {
    if (function != names[i]) continue;
    // The offset is the index times the pointer size: "paramEditBegin" is entry 16 of its table,
    // so with 8-byte pointers bytes 128 to 135 are zeroed.
    std::memset(reinterpret_cast<unsigned char *>(&suite) + i * sizeof(void *), 0, sizeof(void *));
    return true;
  }
  return false;
}

// The C callback gets no host pointer, only the property set handle from the record, so the owning
// host is reached through that set. A handle that is not live yields null instead of a suite.
const void *fetchFromRecord(OfxPropertySetHandle hostProps, const char *name, int version) {
  PropertySet *set = PropertySet::from(hostProps);
  if (!set) return nullptr;
  return set->host().fetchSuite(name, version);
}

} // namespace

// The suite tables are held by value, so nulling a slot in one host leaves other hosts' tables
// intact. The record carries the handle of hostProps, which is how fetchFromRecord finds its way
// back here.
Host::Host(HostOptions o)
    : options(o), hostProps(*this), hostRecord{hostProps.handle(), fetchFromRecord},
      propertySuite(detail::propertySuite()), parameterSuite(detail::parameterSuite()),
      effectSuite(detail::imageEffectSuite()), messageSuite(detail::messageSuite()),
      interactSuite(detail::interactSuite()), drawingSuite(detail::drawSuite()) {
  hostProps.setString(ofx::PropType, ofx::TypeImageEffectHost);
  hostProps.setString(ofx::PropName, "org.zarvik.TestHost");
  hostProps.setString(ofx::PropLabel, "Zarvik test host");
  // When the option is off the property is never created, so a plug-in asking for it gets an
  // unknown-property status, which differs from reading 0.
  if (options.answerTemporalQuery)
    hostProps.setInt(ofx::PropTemporalClipAccess, options.temporalAccess ? 1 : 0);
  hostProps.setInt(ofx::PropSupportsTiles, 1);
  hostProps.setInt(ofx::PropSupportsMultiResolution, 1);
  hostProps.setStrings(ofx::PropSupportedComponents,
                       {ofx::ComponentRGBA, ofx::ComponentAlpha, ofx::ComponentRGB});
  hostProps.setStrings(ofx::PropSupportedContexts, {ofx::ContextFilter, ofx::ContextGeneral});
  hostProps.setInt(ofx::PropSupportsOverlays, options.overlays ? 1 : 0);
}

Host::~Host() {
  // Fetched entries hold raw pointers to clips owned by the effects, so they are dropped while
  // those clips still exist.
  fetched.clear();
  effects.clear();
}

// The call is counted before any check, so null names and refused requests count too. The pointers
// returned address this host's own tables: they last as long as the host, and a later
// removeFunction also shows through a pointer fetched earlier.
const void *Host::fetchSuite(const char *name, int version) {
  auto l = lock();
  ++callCounts["fetchSuite"];
  if (!name) return nullptr;
  // Removal is tested before any name or version, so it hides every version of a suite.
  if (std::find(removedSuites.begin(), removedSuites.end(), name) != removedSuites.end())
    return nullptr;
  // One table serves both message suite versions, as hosts do.
  if (std::strcmp(name, ofx::MessageSuite) == 0)
    return version >= 1 && version <= options.messageSuite ? &messageSuite : nullptr;
  // The message suite has been answered above, and every suite below exists in version 1 only.
  if (version != 1) return nullptr;
  if (std::strcmp(name, ofx::PropertySuite) == 0) return &propertySuite;
  if (std::strcmp(name, ofx::ParameterSuite) == 0) return &parameterSuite;
  if (std::strcmp(name, ofx::ImageEffectSuite) == 0) return &effectSuite;
  if (std::strcmp(name, ofx::InteractSuite) == 0)
    return options.overlays ? &interactSuite : nullptr;
  if (std::strcmp(name, ofx::DrawSuite) == 0) return options.drawSuite ? &drawingSuite : nullptr;
  return nullptr;
}

void Host::removeSuite(const std::string &suite) {
  auto l = lock();
  removedSuites.push_back(suite);
}

// Only the four suites with a name table can lose a function. Any other suite name, or a function
// not in its table, leaves done false and throws.
void Host::removeFunction(const std::string &suite, const std::string &function) {
  auto l = lock();
  bool done = false;
  if (suite == ofx::PropertySuite) done = clearSlot(propertySuite, propertyFunctions, function);
  if (suite == ofx::ParameterSuite) done = clearSlot(parameterSuite, parameterFunctions, function);
  if (suite == ofx::ImageEffectSuite) done = clearSlot(effectSuite, effectFunctions, function);
  if (suite == ofx::MessageSuite) done = clearSlot(messageSuite, messageFunctions, function);
  if (!done) throw HostError("no function " + function + " in " + suite, ofx::StatErrUnknown);
}

void Host::addFault(Fault fault) {
  auto l = lock();
  // The paired 0 is the number of matching calls seen, which enter compares with nth.
  faults.emplace_back(std::move(fault), 0);
}

void Host::clearFaults() {
  auto l = lock();
  faults.clear();
}

void Host::removeFetchSuite() {
  auto l = lock();
  // Only the record's pointer goes: suites already fetched keep working, and so does a direct call
  // of Host::fetchSuite.
  hostRecord.fetchSuite = nullptr;
}

void Host::setAbort(bool value) {
  setAbortCallback([value] { return value; });
}

// Polls made before this call are subtracted through start. With 5 polls already made and k = 2,
// the next poll gives 6 - 5 = 1 and answers false, and the one after gives 2 and answers true.
void Host::abortAfter(int k) {
  const int start = polls.load();
  setAbortCallback([this, start, k] { return polls.load() - start >= k; });
}

void Host::setAbortCallback(std::function<bool()> callback) {
  auto l = lock();
  abortCallback = std::move(callback);
}

bool Host::pollAbort() {
  // Counting comes before the callback, which lets the callback from abortAfter include the
  // current poll. With no callback set the answer is false, but the poll still counts.
  ++polls;
  return abortCallback && abortCallback();
}

Effect &Host::makeDescriptor() {
  auto l = lock();
  // Effects are held through unique_ptr, so the returned reference stays valid when the vector
  // grows.
  effects.push_back(std::make_unique<Effect>(*this, false));
  return *effects.back();
}

Effect &Host::makeInstance(Effect &descriptor, const std::string &context) {
  auto l = lock();
  effects.push_back(std::make_unique<Effect>(*this, true));
  Effect &e = *effects.back();
  // The copy comes first so that the instance's own type, context and instance data, set next, are
  // not overwritten by the descriptor's values.
  e.properties().copyFrom(descriptor.properties());
  e.properties().setString(ofx::PropType, ofx::TypeImageEffectInstance);
  e.properties().setString(ofx::PropContext, context);
  e.properties().setPointer(ofx::PropInstanceData, nullptr);
  for (const auto &d : descriptor.clips()) {
    Clip &c = e.defineClip(d->name());
    c.properties().copyFrom(d->properties());
    // getInt throws on an absent property or one of another type, so the type is tested first; a
    // clip that never stated the property counts as not optional and starts connected.
    bool optional = d->properties().type(ofx::PropClipOptional) == PropType::Int &&
                    d->properties().getInt(ofx::PropClipOptional) != 0;
    c.properties().setInt(ofx::PropClipConnected, optional ? 0 : 1);
    c.properties().setDoubles(ofx::PropFrameRange, {0, 0});
    c.properties().setString(ofx::PropComponents, ofx::ComponentRGBA);
    c.properties().setString(ofx::PropPixelDepth, ofx::BitDepthFloat);
    c.properties().setString(ofx::PropPreMultiplication, ofx::ImagePremultiplied);
  }
  e.params().copyDefinitionsFrom(descriptor.params());
  return e;
}

void Host::destroyEffect(Effect &effect) {
  auto l = lock();
  // Images still out from the effect's clips die with it.
  std::erase_if(fetched,
                [&](const auto &f) { return effect.clip(f.second.clip->name()) == f.second.clip; });
  // This must follow the purge of fetched images, which still looks clips up through the effect.
  // Afterwards the caller's reference is dangling.
  std::erase_if(effects, [&](const auto &e) { return e.get() == &effect; });
}

int Host::calls(const std::string &function) const {
  auto l = lock();
  auto it = callCounts.find(function);
  // Uses find so that asking about a function never called answers 0 without adding an entry.
  return it == callCounts.end() ? 0 : it->second;
}

std::vector<std::string> Host::undoLabels() const {
  auto l = lock();
  return labels;
}

int Host::openEditGroups() const {
  auto l = lock();
  return openGroups;
}

void Host::keepWrites(bool keep) {
  auto l = lock();
  writesKept = keep;
  // Switching recording off also discards what was recorded, so writes() must be read first.
  if (!keep) paramWrites.clear();
}

std::vector<ParamWrite> Host::writes() const {
  auto l = lock();
  return paramWrites;
}

// Faults with their counters, open edit groups, shown persistent messages and the count of
// persistent clears are left as they are.
void Host::clearRecords() {
  auto l = lock();
  callCounts.clear();
  labels.clear();
  paramWrites.clear();
  posted.clear();
  polls = 0;
}

// Takes no lock itself, so the caller must already hold the one from lock(). Faults are tried in
// the order they were added, and the first to fire ends the search, so later faults do not count
// that call.
OfxStatus Host::enter(const char *function, const char *name) {
  ++callCounts[function];
  for (auto &[fault, seen] : faults) {
    if (fault.function != function) continue;
    // A fault narrowed to a name never matches a call that passes a null name.
    if (!fault.name.empty() && (!name || fault.name != name)) continue;
    ++seen;
    // With nth = 3 the first two matching calls pass, the third gets the status and later ones
    // pass again, because seen keeps rising beyond nth.
    if (fault.nth == 0 || fault.nth == seen) return fault.status;
  }
  return ofx::StatOK;
}

void Host::beginEdit(const char *label) {
  labels.emplace_back(label ? label : "");
  ++openGroups;
}

OfxStatus Host::endEdit() {
  // An end without an open group fails and leaves the count at zero, so it cannot go negative.
  if (openGroups == 0) return ofx::StatFailed;
  --openGroups;
  return ofx::StatOK;
}

void Host::recordMessage(Message message) {
  // The copy into shown is made before the message is moved into posted. A newer persistent
  // message replaces the effect's previous one, while posted keeps both.
  if (message.persistent) shown[message.effect] = message;
  posted.push_back(std::move(message));
}

void Host::clearPersistent(const Effect &effect) {
  // Counts every request, including one for an effect that shows nothing; the message also remains
  // in posted.
  ++clears;
  shown.erase(&effect);
}

std::vector<Message> Host::messages() const {
  auto l = lock();
  return posted;
}

std::optional<Message> Host::persistentMessage(const Effect &effect) const {
  auto l = lock();
  const auto found = shown.find(&effect);
  if (found == shown.end()) return std::nullopt;
  return found->second;
}

int Host::persistentClears() const {
  auto l = lock();
  return clears;
}

void Host::recordWrite(const Param &param, std::optional<double> time, double value) {
  if (writesKept) paramWrites.push_back({param.name(), time, value, openGroups});
}

namespace {

// The render this thread runs; the field is the caller's, which outlives the
// render. Nothing here needs destroying at thread exit.
struct Rendering {
  double time;
  OfxPointD scale;
  const char *field;
};
// One slot per thread lets renders run in parallel without seeing each other's time, scale or
// field. The slot belongs to the thread and not to a host.
thread_local std::optional<Rendering> rendering;

} // namespace

double Host::servedTime(double time) const {
  // The condition groups as (historyIsCurrent && rendering), so outside a render the requested
  // time is returned even with the option on.
  return options.historyIsCurrent && rendering ? rendering->time : time;
}

// Marks do not nest: a second call on the same thread replaces the first, and endRender then
// leaves no mark at all.
void Host::beginRender(double time, OfxPointD scale, const std::string &field) {
  rendering = Rendering{time, scale, field.c_str()};
}

void Host::endRender() { rendering.reset(); }

// The scale and field a fetched image states; see HostOptions::imageSpace.
void Host::stateSpace(PropertySet &props) const {
  if (!options.imageSpace) return;
  // Only x decides whether the fixed scale applies; y is then passed on as given. Without a fixed
  // scale or a running render, no scale property is set.
  if (options.imageScale.x != 0)
    props.setDoubles(ofx::PropRenderScale, {options.imageScale.x, options.imageScale.y});
  else if (rendering)
    props.setDoubles(ofx::PropRenderScale, {rendering->scale.x, rendering->scale.y});
  if (options.imageField)
    props.setString(ofx::PropImageField, options.imageField);
  else if (rendering)
    props.setString(ofx::PropImageField, rendering->field);
}

OfxStatus Host::fetchImage(Clip &clip, double time, const OfxRectD *region,
                           std::shared_ptr<Image> image, OfxPropertySetHandle *out) {
  // A missing image returns before anything is recorded, so the clip's counts, times and regions
  // cover successful fetches only and stay in step.
  if (!image) return ofx::StatFailed;
  auto props = std::make_unique<PropertySet>(*this);
  image->describe(*props, options.imageIdentifiers);
  stateSpace(*props);
  *out = props->handle();
  ++clip.fetchCount;
  clip.times.push_back(time);
  clip.regions.push_back(region ? std::optional(*region) : std::nullopt);
  // The address is saved before props is moved from, as the order in which emplace's arguments are
  // evaluated is not fixed. It equals the handle given out, so releaseImage can look the entry up
  // by handle.
  const void *key = props.get();
  // The entry shares ownership of the image, so its pixels outlive a change to the clip's table
  // until the handle is released.
  fetched.emplace(key, Fetched{std::move(props), std::move(image), &clip});
  return ofx::StatOK;
}

OfxStatus Host::releaseImage(OfxPropertySetHandle image) {
  auto it = fetched.find(image);
  // A null handle, one that never came from fetchImage and one already released all end here, so a
  // double release is reported and not counted.
  if (it == fetched.end()) return ofx::StatErrBadHandle;
  ++it->second.clip->releaseCount;
  fetched.erase(it);
  return ofx::StatOK;
}

} // namespace ofxhost
