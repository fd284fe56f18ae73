// Parameters, parameter sets and the parameter suite.
#include <cmath>
#include <cstdarg>
#include <limits>

#include "host/Host.h"
#include "host/Registry.h"
#include "host/Suites.h"

namespace ofxhost {

using detail::Kind;

// Keeps plug-in parameters as doubles with optional keyframes and serves them through a table of C
// functions. A call goes through withParam or withSet, which turn the handle back into a live
// object, take the host's lock, let the host refuse the call and then run its body. Values written
// by the suite pass through stored() and are read through value(), with toInt() narrowing them for
// integer types. A ParamSet owns its parameters under unique names and can be filled from another
// set, which starts the values at their defaults.
Param::Param(Host &host, std::string type, std::string name)
    : props(host), paramType(std::move(type)), paramName(std::move(name)) {
  detail::track(this, Kind::Param);
  props.setString(ofx::PropType, ofx::TypeParameter);
  props.setString(ofx::PropName, paramName);
  props.setString("OfxParamPropType", paramType);
}

Param::~Param() { detail::untrack(this, Kind::Param); }

Param *Param::from(OfxParamHandle handle) {
  return detail::live(handle, Kind::Param) ? reinterpret_cast<Param *>(handle) : nullptr;
}

bool Param::isDouble() const { return paramType == ofx::ParamTypeDouble; }

// Numbers are served for these four types. For others the suite's value calls return StatOK
// without doing anything, so the plug-in's output variable stays untouched.
bool Param::hasValue() const {
  return isDouble() || paramType == ofx::ParamTypeInteger || paramType == ofx::ParamTypeChoice ||
         paramType == ofx::ParamTypeBoolean;
}

namespace {

// An integer parameter holds an int: values are truncated and saturated to its
// range (NaN becomes 0), as a host's integer storage would.
int toInt(double v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast because converting a double outside int's range is
  // undefined.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(std::trunc(v));
}

} // namespace

// Truncates for the integer types on writing: 2.9 is kept as 2 and -2.9 as -2. NaN and infinities
// are kept as they are, and answer() turns them into 0 or a limit on reading.
double Param::stored(double v) const {
  if (isDouble() || !std::isfinite(v)) return v;
  return double(toInt(v));
}

// A forced value wins, then the constant if there are no keys, then the curve. The suite calls in
// with the host's lock already held, so that lock must let its owner take it again.
double Param::value(double time) const {
  auto guard = props.host().lock();
  if (forced) return *forced;
  if (keyframes.empty()) return constant;
  auto next = keyframes.lower_bound(time);
  if (next == keyframes.end()) return std::prev(next)->second;
  // An exact hit, or a time before the first key, which takes that key's value. Past this line a
  // previous key exists.
  if (next->first == time || next == keyframes.begin()) return next->second;
  auto prev = std::prev(next);
  // Types other than double step: they hold the earlier key's value until the next key.
  if (!isDouble()) return prev->second;
  // The two times differ because map keys are unique, so the divisor is not 0. With 10 at time 0
  // and 20 at time 10, time 2.5 gives f = 0.25 and the result 12.5.
  double f = (time - prev->first) / (next->first - prev->first);
  return prev->second + (next->second - prev->second) * f;
}

void Param::setValue(double v) {
  auto guard = props.host().lock();
  constant = stored(v);
  // With keys present value() ignores the constant, so the keys are overwritten too; they keep
  // their times and the curve goes flat.
  for (auto &key : keyframes)
    key.second = constant;
}

void Param::setKey(double time, double v) {
  auto guard = props.host().lock();
  keyframes[time] = stored(v);
}

void Param::deleteKeys() {
  auto guard = props.host().lock();
  keyframes.clear();
}

// Overrides reads until cleared with nullopt or by resetToDefault(). Writes made meanwhile still
// reach the constant and the keys and show once it is gone.
void Param::forceValue(std::optional<double> value) {
  auto guard = props.host().lock();
  forced = value;
}

void Param::resetToDefault() {
  auto guard = props.host().lock();
  keyframes.clear();
  forced.reset();
  constant = 0;
  if (auto t = props.type(ofx::ParamPropDefault)) {
    if (*t == PropType::Double) constant = props.getDouble(ofx::ParamPropDefault);
    if (*t == PropType::Int) constant = props.getInt(ofx::ParamPropDefault);
  }
}

ParamSet::ParamSet(Host &host) : owner(&host), props(host) { detail::track(this, Kind::ParamSet); }

ParamSet::~ParamSet() { detail::untrack(this, Kind::ParamSet); }

ParamSet *ParamSet::from(OfxParamSetHandle handle) {
  return detail::live(handle, Kind::ParamSet) ? reinterpret_cast<ParamSet *>(handle) : nullptr;
}

Param *ParamSet::define(const std::string &type, const std::string &name) {
  if (find(name)) return nullptr;
  // Held by pointer, so the Param addresses that serve as handles stay the same as the list grows.
  params.push_back(std::make_unique<Param>(*owner, type, name));
  return params.back().get();
}

Param *ParamSet::find(const std::string &name) const {
  for (const auto &p : params)
    if (p->name() == name) return p.get();
  return nullptr;
}

Param &ParamSet::at(const std::string &name) const {
  Param *p = find(name);
  if (!p) throw HostError("no parameter " + name, ofx::StatErrUnknown);
  return *p;
}

void ParamSet::copyDefinitionsFrom(const ParamSet &descriptor) {
  props.copyFrom(descriptor.props);
  for (const auto &d : descriptor.params) {
    Param *p = define(d->type(), d->name());
    if (!p) continue;
    p->props.copyFrom(d->props);
    // Needs the properties copied first, since the default value is one of them.
    p->resetToDefault();
  }
}

// ---------------------------------------------------------------------------
// The suite

namespace {

// The handle is checked before locking because the host, and so its lock, is reached through the
// parameter. A non-zero status from enter() is returned in place of running the body; otherwise
// the body runs with the lock held.
template <class Body> OfxStatus withParam(OfxParamHandle handle, const char *function, Body body) {
  Param *p = Param::from(handle);
  if (!p) return ofx::StatErrBadHandle;
  Host &host = p->properties().host();
  auto lock = host.lock();
  if (OfxStatus st = host.enter(function, p->name().c_str())) return st;
  return body(*p, host);
}

// The same for the calls that a host without animation does not serve.
template <class Body> OfxStatus withKeys(OfxParamHandle handle, const char *function, Body body) {
  return withParam(handle, function, [&](Param &p, Host &host) -> OfxStatus {
    if (!host.keyframes()) return ofx::StatErrMissingHostFeature;
    return body(p, host);
  });
}

template <class Body>
OfxStatus withSet(OfxParamSetHandle handle, const char *function, const char *name, Body body) {
  ParamSet *set = ParamSet::from(handle);
  if (!set) return ofx::StatErrBadHandle;
  Host &host = set->properties().host();
  auto lock = host.lock();
  if (OfxStatus st = host.enter(function, name)) return st;
  return body(*set, host);
}

OfxStatus paramDefine(OfxParamSetHandle set, const char *type, const char *name,
                      OfxPropertySetHandle *props) {
  return withSet(set, "paramDefine", name, [&](ParamSet &s, Host &) -> OfxStatus {
    if (!type || !name) return ofx::StatErrValue;
    // Tested under the same lock as define(), which returns null for a taken name and would leave
    // p unusable below.
    if (s.find(name)) return ofx::StatErrExists;
    Param *p = s.define(type, name);
    if (props) *props = p->properties().handle();
    return ofx::StatOK;
  });
}

OfxStatus paramGetHandle(OfxParamSetHandle set, const char *name, OfxParamHandle *param,
                         OfxPropertySetHandle *props) {
  return withSet(set, "paramGetHandle", name, [&](ParamSet &s, Host &) -> OfxStatus {
    Param *p = name ? s.find(name) : nullptr;
    if (!p) return ofx::StatErrUnknown;
    if (!param) return ofx::StatErrValue;
    *param = p->handle();
    if (props) *props = p->properties().handle();
    return ofx::StatOK;
  });
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle *props) {
  return withSet(set, "paramSetGetPropertySet", nullptr, [&](ParamSet &s, Host &) -> OfxStatus {
    if (!props) return ofx::StatErrValue;
    *props = s.properties().handle();
    return ofx::StatOK;
  });
}

OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle *props) {
  return withParam(param, "paramGetPropertySet", [&](Param &p, Host &) -> OfxStatus {
    if (!props) return ofx::StatErrValue;
    *props = p.properties().handle();
    return ofx::StatOK;
  });
}

// Writes the value at time through the pointer that the variadic tail holds.
OfxStatus answer(const Param &p, double time, va_list args) {
  if (!p.hasValue()) return ofx::StatOK;
  double v = p.value(time);
  // The pointer type read must match what the caller passed: double for a double parameter, int
  // for the other value types. A mismatch is undefined behaviour.
  if (p.isDouble()) {
    double *out = va_arg(args, double *);
    if (!out) return ofx::StatErrValue;
    *out = v;
  } else {
    int *out = va_arg(args, int *);
    if (!out) return ofx::StatErrValue;
    *out = toInt(v);
  }
  return ofx::StatOK;
}

// Callers test hasValue() first, since this reads an int for whatever type is not double, even if
// the caller passed something else.
double takeValue(const Param &p, va_list args) {
  return p.isDouble() ? va_arg(args, double) : double(va_arg(args, int));
}

OfxStatus paramGetValue(OfxParamHandle param, ...) {
  va_list args;
  va_start(args, param);
  OfxStatus st =
      withParam(param, "paramGetValue", [&](Param &p, Host &) { return answer(p, 0, args); });
  va_end(args);
  return st;
}

OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  OfxStatus st = withParam(param, "paramGetValueAtTime",
                           [&](Param &p, Host &) { return answer(p, time, args); });
  va_end(args);
  return st;
}

OfxStatus paramGetDerivative(OfxParamHandle param, OfxTime, ...) {
  return withParam(param, "paramGetDerivative",
                   [](Param &, Host &) { return ofx::StatErrUnsupported; });
}

OfxStatus paramGetIntegral(OfxParamHandle param, OfxTime, OfxTime, ...) {
  return withParam(param, "paramGetIntegral",
                   [](Param &, Host &) { return ofx::StatErrUnsupported; });
}

OfxStatus paramSetValue(OfxParamHandle param, ...) {
  va_list args;
  va_start(args, param);
  OfxStatus st = withParam(param, "paramSetValue", [&](Param &p, Host &host) {
    if (!p.hasValue()) return ofx::StatOK;
    double v = takeValue(p, args);
    p.setValue(v);
    // An empty time marks a write to the whole parameter; paramSetValueAtTime passes the key's
    // time instead.
    host.recordWrite(p, std::nullopt, v);
    return ofx::StatOK;
  });
  va_end(args);
  return st;
}

OfxStatus paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  OfxStatus st = withKeys(param, "paramSetValueAtTime", [&](Param &p, Host &host) {
    if (!p.hasValue()) return ofx::StatOK;
    double v = takeValue(p, args);
    p.setKey(time, v);
    host.recordWrite(p, time, v);
    return ofx::StatOK;
  });
  va_end(args);
  return st;
}

OfxStatus paramGetNumKeys(OfxParamHandle param, unsigned int *count) {
  return withKeys(param, "paramGetNumKeys", [&](Param &p, Host &) -> OfxStatus {
    if (!count) return ofx::StatErrValue;
    *count = unsigned(p.keys().size());
    return ofx::StatOK;
  });
}

OfxStatus paramGetKeyTime(OfxParamHandle param, unsigned int nth, OfxTime *time) {
  return withKeys(param, "paramGetKeyTime", [&](Param &p, Host &) -> OfxStatus {
    // Tested first because advancing past the end is undefined. Keys are in time order, so nth
    // counts from the earliest.
    if (nth >= p.keys().size()) return ofx::StatErrBadIndex;
    if (!time) return ofx::StatErrValue;
    *time = std::next(p.keys().begin(), long(nth))->first;
    return ofx::StatOK;
  });
}

// direction 0: a key exactly at time; -1: the last key before; 1: the first after.
OfxStatus paramGetKeyIndex(OfxParamHandle param, OfxTime time, int direction, int *index) {
  return withKeys(param, "paramGetKeyIndex", [&](Param &p, Host &) -> OfxStatus {
    if (!index) return ofx::StatErrValue;
    // With keys at 0, 10 and 20 and time 10, direction 0 finds index 1, -1 finds 0 and 1 finds 2.
    // The search for an earlier key keeps overwriting found, while the one for a later key stops
    // at its first match.
    int i = 0, found = -1;
    for (const auto &key : p.keys()) {
      if (direction == 0 && key.first == time) found = i;
      if (direction < 0 && key.first < time) found = i;
      if (direction > 0 && key.first > time && found < 0) found = i;
      ++i;
    }
    if (found < 0) return ofx::StatFailed;
    *index = found;
    return ofx::StatOK;
  });
}

OfxStatus paramDeleteKey(OfxParamHandle param, OfxTime time) {
  return withKeys(param, "paramDeleteKey", [&](Param &p, Host &) -> OfxStatus {
    if (!p.keys().count(time)) return ofx::StatErrBadIndex;
    // The copy must be taken before deleteKeys() empties the originals. The lock held by withKeys
    // keeps the half-rebuilt state from other threads that take it.
    std::map<double, double> rest = p.keys();
    rest.erase(time);
    p.deleteKeys();
    for (const auto &[t, v] : rest)
      p.setKey(t, v);
    return ofx::StatOK;
  });
}

OfxStatus paramDeleteAllKeys(OfxParamHandle param) {
  return withKeys(param, "paramDeleteAllKeys", [](Param &p, Host &) {
    p.deleteKeys();
    return ofx::StatOK;
  });
}

// Copies the constant and the keys (shifted by the offset, within the range).
OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset,
                    const OfxRangeD *range) {
  Param *source = Param::from(from);
  if (!source) return ofx::StatErrBadHandle;
  return withParam(to, "paramCopy", [&](Param &p, Host &) -> OfxStatus {
    if (p.type() != source->type()) return ofx::StatErrValue;
    // An animated source gives its value at time 0 as the new constant. setValue() also flattens
    // the target's own keys, which the next line removes.
    p.setValue(source->value(0));
    p.deleteKeys();
    // The range is tested on the source's time, before the shift: with offset 5 and range 0 to 10,
    // a key at 3 lands at 8 and one at 12 is left out.
    for (const auto &[t, v] : source->keys())
      if (!range || (t >= range->min && t <= range->max)) p.setKey(t + offset, v);
    return ofx::StatOK;
  });
}

OfxStatus paramEditBegin(OfxParamSetHandle set, const char *label) {
  return withSet(set, "paramEditBegin", label, [&](ParamSet &, Host &host) {
    if (!host.undoGroups()) return ofx::StatErrMissingHostFeature;
    host.beginEdit(label);
    return ofx::StatOK;
  });
}

OfxStatus paramEditEnd(OfxParamSetHandle set) {
  return withSet(set, "paramEditEnd", nullptr, [](ParamSet &, Host &host) {
    return host.undoGroups() ? host.endEdit() : ofx::StatErrMissingHostFeature;
  });
}

} // namespace

// Matched by position. paramGetValue and paramSetValue share a signature, as do the two AtTime
// calls and paramGetDerivative, so a swap would compile and go unnoticed.
OfxParameterSuiteV1 detail::parameterSuite() {
  return {paramDefine,      paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet,
          paramGetValue,    paramGetValueAtTime, paramGetDerivative,     paramGetIntegral,
          paramSetValue,    paramSetValueAtTime, paramGetNumKeys,        paramGetKeyTime,
          paramGetKeyIndex, paramDeleteKey,      paramDeleteAllKeys,     paramCopy,
          paramEditBegin,   paramEditEnd};
}

} // namespace ofxhost
