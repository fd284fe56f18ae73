// Property sets and the property suite.
#include <algorithm>

#include "host/Host.h"
#include "host/Registry.h"
#include "host/Suites.h"

namespace ofxhost {

using detail::Kind;

// Stores named, typed, multi-element properties and serves them both to C++ callers and through a
// table of C functions. A Value's type tag selects which one of its four vectors is in use, and
// names stay unique because an entry is appended only after a failed lookup or a remove. The C++
// setters replace a property that has another type, and the C++ getters throw HostError when a
// read fails. The C functions pass through withSet, then use store and find, which answer a type
// mismatch with a status instead. lookup, find and store take no lock themselves, so the owning
// host's lock must already be held around them.
int PropertySet::Value::size() const {
  switch (type) {
  case PropType::Pointer:
    return int(pointers.size());
  case PropType::String:
    return int(strings.size());
  case PropType::Double:
    return int(doubles.size());
  case PropType::Int:
    return int(ints.size());
  }
  // Reached only if type holds something other than the four enumerators.
  return 0;
}

namespace {

// Touches only the vector that v.type selects. Existing elements keep their values, and new ones
// start as null, empty or zero.
void resize(PropertySet::Value &v, int n) {
  switch (v.type) {
  case PropType::Pointer:
    v.pointers.resize(std::size_t(n), nullptr);
    break;
  case PropType::String:
    v.strings.resize(std::size_t(n));
    break;
  case PropType::Double:
    v.doubles.resize(std::size_t(n), 0.0);
    break;
  case PropType::Int:
    v.ints.resize(std::size_t(n), 0);
    break;
  }
}

// Copies element from of src into element to of dst (same type).
void copyElement(PropertySet::Value &dst, int to, const PropertySet::Value &src, int from) {
  // Neither index is checked here, so the caller must have grown dst first; store does so and
  // passes 0 for a one-element source.
  auto i = std::size_t(to), j = std::size_t(from);
  switch (dst.type) {
  case PropType::Pointer:
    dst.pointers[i] = src.pointers[j];
    break;
  case PropType::String:
    dst.strings[i] = src.strings[j];
    break;
  case PropType::Double:
    dst.doubles[i] = src.doubles[j];
    break;
  case PropType::Int:
    dst.ints[i] = src.ints[j];
    break;
  }
}

// Builds a value with one zeroed element. The type has to be set before resize, which switches on
// it.
PropertySet::Value single(PropType type) {
  PropertySet::Value v;
  v.type = type;
  resize(v, 1);
  return v;
}

const char *typeName(PropType t) {
  switch (t) {
  case PropType::Pointer:
    return "pointer";
  case PropType::String:
    return "string";
  case PropType::Double:
    return "double";
  case PropType::Int:
    return "int";
  }
  return "?";
}

} // namespace

// Registering the address is what lets from accept it as a handle; the destructor takes it out
// again.
PropertySet::PropertySet(Host &host) : owner(&host) { detail::track(this, Kind::PropertySet); }

PropertySet::~PropertySet() { detail::untrack(this, detail::Kind::PropertySet); }

// Looks the address up together with its kind before the cast, so a null handle, a destroyed set
// or an object tracked only as another kind gives nullptr without being dereferenced.
PropertySet *PropertySet::from(OfxPropertySetHandle handle) {
  return detail::live(handle, Kind::PropertySet) ? reinterpret_cast<PropertySet *>(handle)
                                                 : nullptr;
}

// Linear search by exact name. The result points into values, so it must not be used after the
// entry is removed; the setters fetch a new pointer from values.back() for that reason.
PropertySet::Value *PropertySet::lookup(const std::string &name) {
  for (auto &[n, v] : values)
    if (n == name) return &v;
  return nullptr;
}

const PropertySet::Value *PropertySet::lookup(const std::string &name) const {
  for (auto &[n, v] : values)
    if (n == name) return &v;
  return nullptr;
}

// Tells a missing name (StatErrUnknown) from a wrong type (StatErrValue). On failure *out is left
// as it was; on success it points into the set, so it has to be used before the lock is released.
OfxStatus PropertySet::find(const char *name, PropType type, const Value **out) const {
  if (!name) return ofx::StatErrUnknown;
  const Value *v = lookup(name);
  if (!v) return ofx::StatErrUnknown;
  if (v->type != type) return ofx::StatErrValue;
  *out = v;
  return ofx::StatOK;
}

// Writes element 0 of value at index, growing the property by at most one element. With dimension
// 2, indexes 0 and 1 overwrite, 2 appends and 3 gives StatErrBadIndex. An existing property never
// changes type here.
OfxStatus PropertySet::store(const char *name, PropType type, int index, const Value &value) {
  if (!name) return ofx::StatErrUnknown;
  if (index < 0) return ofx::StatErrBadIndex;
  Value *v = lookup(name);
  if (!v) {
    // Tested before the entry is added, so a refused index does not leave an empty property
    // behind.
    if (index != 0) return ofx::StatErrBadIndex;
    values.emplace_back(name, Value{});
    v = &values.back().second;
    // size and resize choose their vector by this tag, so it must be set before they run below.
    v->type = type;
  } else if (v->type != type) {
    return ofx::StatErrValue;
  }
  if (index > v->size()) return ofx::StatErrBadIndex;
  // A newly created property has size 0 here, so index 0 takes this path too.
  if (index == v->size()) resize(*v, index + 1);
  copyElement(*v, index, value, 0);
  return ofx::StatOK;
}

// Unlike store, this replaces a property of another type and accepts an index beyond the end.
// Setting 7 at index 2 of a missing name starts with {0}, grows to {0, 0, 0} and ends as {0, 0,
// 7}.
void PropertySet::setInt(const std::string &name, int value, int index) {
  auto guard = owner->lock();
  Value *v = lookup(name);
  if (!v || v->type != PropType::Int) {
    // remove takes the host lock again while guard holds it, so that lock must be re-enterable by
    // the same thread.
    remove(name);
    values.emplace_back(name, single(PropType::Int));
    v = &values.back().second;
  }
  if (index >= v->size()) resize(*v, index + 1);
  v->ints[std::size_t(index)] = value;
}

// Works as setInt does, with gaps filled by 0.0.
void PropertySet::setDouble(const std::string &name, double value, int index) {
  auto guard = owner->lock();
  Value *v = lookup(name);
  if (!v || v->type != PropType::Double) {
    remove(name);
    values.emplace_back(name, single(PropType::Double));
    v = &values.back().second;
  }
  if (index >= v->size()) resize(*v, index + 1);
  v->doubles[std::size_t(index)] = value;
}

// Works as setInt does, with gaps filled by empty strings.
void PropertySet::setString(const std::string &name, const std::string &value, int index) {
  auto guard = owner->lock();
  Value *v = lookup(name);
  if (!v || v->type != PropType::String) {
    remove(name);
    values.emplace_back(name, single(PropType::String));
    v = &values.back().second;
  }
  if (index >= v->size()) resize(*v, index + 1);
  v->strings[std::size_t(index)] = value;
}

// Works as setInt does, with gaps filled by null. Only the address is kept: the set does not free
// what it points to.
void PropertySet::setPointer(const std::string &name, void *value, int index) {
  auto guard = owner->lock();
  Value *v = lookup(name);
  if (!v || v->type != PropType::Pointer) {
    remove(name);
    values.emplace_back(name, single(PropType::Pointer));
    v = &values.back().second;
  }
  if (index >= v->size()) resize(*v, index + 1);
  v->pointers[std::size_t(index)] = value;
}

// Replaces the whole property, whatever its type or length was, and moves it to the end of the
// order. An empty list leaves a property that exists with dimension 0.
void PropertySet::setInts(const std::string &name, const std::vector<int> &list) {
  auto guard = owner->lock();
  remove(name);
  Value v;
  v.type = PropType::Int;
  v.ints = list;
  values.emplace_back(name, std::move(v));
}

void PropertySet::setDoubles(const std::string &name, const std::vector<double> &list) {
  auto guard = owner->lock();
  remove(name);
  Value v;
  v.type = PropType::Double;
  v.doubles = list;
  values.emplace_back(name, std::move(v));
}

void PropertySet::setStrings(const std::string &name, const std::vector<std::string> &list) {
  auto guard = owner->lock();
  remove(name);
  Value v;
  v.type = PropType::String;
  v.strings = list;
  values.emplace_back(name, std::move(v));
}

// Removing a name that is not present does nothing, which lets the setters call this
// unconditionally.
void PropertySet::remove(const std::string &name) {
  auto guard = owner->lock();
  std::erase_if(values, [&](const auto &p) { return p.first == name; });
}

// A name found in both sets is replaced whole, type and dimension included; names found only in
// this set stay.
void PropertySet::copyFrom(const PropertySet &other) {
  auto guard = owner->lock();
  for (const auto &[name, value] : other.values) {
    remove(name);
    values.emplace_back(name, value);
  }
}

bool PropertySet::has(const std::string &name) const {
  auto guard = owner->lock();
  return lookup(name) != nullptr;
}

std::optional<PropType> PropertySet::type(const std::string &name) const {
  auto guard = owner->lock();
  const Value *v = lookup(name);
  if (!v) return std::nullopt;
  return v->type;
}

// Gives 0 both for a missing name and for a property with no elements; has tells the two apart.
int PropertySet::dimension(const std::string &name) const {
  auto guard = owner->lock();
  const Value *v = lookup(name);
  return v ? v->size() : 0;
}

namespace {

// Turns the failures of find and a bad index into HostError. The reference returned points into
// the set, so each getter holds the lock until it has copied the element out.
const PropertySet::Value &checked(const PropertySet &set, const std::string &name, PropType type,
                                  int index) {
  const PropertySet::Value *v = nullptr;
  OfxStatus st = set.find(name.c_str(), type, &v);
  if (st == ofx::StatErrUnknown) throw HostError("no property " + name, st);
  // The name is never null here, so what remains is a type mismatch.
  if (st != ofx::StatOK)
    throw HostError("property " + name + " is not of type " + typeName(type), st);
  if (index < 0 || index >= v->size())
    throw HostError("property " + name + " has no index " + std::to_string(index),
                    ofx::StatErrBadIndex);
  return *v;
}

} // namespace

int PropertySet::getInt(const std::string &name, int index) const {
  auto guard = owner->lock();
  return checked(*this, name, PropType::Int, index).ints[std::size_t(index)];
}

double PropertySet::getDouble(const std::string &name, int index) const {
  auto guard = owner->lock();
  return checked(*this, name, PropType::Double, index).doubles[std::size_t(index)];
}

std::string PropertySet::getString(const std::string &name, int index) const {
  auto guard = owner->lock();
  return checked(*this, name, PropType::String, index).strings[std::size_t(index)];
}

void *PropertySet::getPointer(const std::string &name, int index) const {
  auto guard = owner->lock();
  return checked(*this, name, PropType::Pointer, index).pointers[std::size_t(index)];
}

std::vector<int> PropertySet::getInts(const std::string &name) const {
  auto guard = owner->lock();
  const Value *v = nullptr;
  // A non-zero status counts as failure, which relies on StatOK being zero.
  if (OfxStatus st = find(name.c_str(), PropType::Int, &v)) throw HostError(name, st);
  return v->ints;
}

std::vector<double> PropertySet::getDoubles(const std::string &name) const {
  auto guard = owner->lock();
  const Value *v = nullptr;
  if (OfxStatus st = find(name.c_str(), PropType::Double, &v)) throw HostError(name, st);
  return v->doubles;
}

std::vector<std::string> PropertySet::getStrings(const std::string &name) const {
  auto guard = owner->lock();
  const Value *v = nullptr;
  if (OfxStatus st = find(name.c_str(), PropType::String, &v)) throw HostError(name, st);
  return v->strings;
}

// Lists names in storage order, where a property that was replaced comes after those left alone.
std::vector<std::string> PropertySet::names() const {
  auto guard = owner->lock();
  std::vector<std::string> out;
  for (const auto &p : values)
    out.push_back(p.first);
  return out;
}

// ---------------------------------------------------------------------------
// The suite

namespace {

// Common entry for the suite functions: the handle is checked before anything is read through it,
// then body runs with the host lock held. name can still be null at this point, so body has to
// deal with that.
template <class Body>
OfxStatus withSet(OfxPropertySetHandle handle, const char *function, const char *name, Body body) {
  PropertySet *set = PropertySet::from(handle);
  if (!set) return ofx::StatErrBadHandle;
  Host &host = set->host();
  auto lock = host.lock();
  // A non-zero status from enter becomes the result of the call, and body does not run.
  if (OfxStatus st = host.enter(function, name)) return st;
  return body(*set);
}

// Packs a plain value into the one-element form that store copies from. Only the specialisations
// below have a body.
template <class T> PropertySet::Value wrap(T value);
template <> PropertySet::Value wrap(void *value) {
  PropertySet::Value v = single(PropType::Pointer);
  v.pointers[0] = value;
  return v;
}
template <> PropertySet::Value wrap(const char *value) {
  PropertySet::Value v = single(PropType::String);
  // Building a std::string from null is undefined, so Setter rejects null strings before calling
  // this.
  v.strings[0] = value;
  return v;
}
template <> PropertySet::Value wrap(double value) {
  PropertySet::Value v = single(PropType::Double);
  v.doubles[0] = value;
  return v;
}
template <> PropertySet::Value wrap(int value) {
  PropertySet::Value v = single(PropType::Int);
  v.ints[0] = value;
  return v;
}

// Setters use const char * and getters char *, so both map to String. Any type not named here
// falls through to Int.
template <class T> constexpr PropType typeOf() {
  if constexpr (std::is_same_v<T, void *>)
    return PropType::Pointer;
  else if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, char *>)
    return PropType::String;
  else if constexpr (std::is_same_v<T, double>)
    return PropType::Double;
  else
    return PropType::Int;
}

// Unchecked read; Getter tests the range first. For strings it hands out a pointer to the stored
// characters, not a copy, so it holds only while that string stays unchanged and in place.
template <class T> T element(const PropertySet::Value &v, int i) {
  auto k = std::size_t(i);
  if constexpr (std::is_same_v<T, void *>)
    return v.pointers[k];
  else if constexpr (std::is_same_v<T, char *>)
    return const_cast<char *>(v.strings[k].c_str());
  else if constexpr (std::is_same_v<T, double>)
    return v.doubles[k];
  else
    return v.ints[k];
}

template <class T> struct Setter {
  static OfxStatus one(OfxPropertySetHandle h, const char *name, int index, T value,
                       const char *fn) {
    if constexpr (std::is_same_v<T, const char *>)
      if (!value) return ofx::StatErrValue;
    return withSet(h, fn, name, [&](PropertySet &set) {
      return set.store(name, typeOf<T>(), index, wrap<T>(value));
    });
  }
  // Stores elements in ascending order, so each index is at most the current size and store can
  // append. An error stops the loop, and elements already written stay. Elements past count are
  // kept: writing 2 values to a property of dimension 5 leaves indexes 2 to 4 alone.
  static OfxStatus many(OfxPropertySetHandle h, const char *name, int count, const T *values,
                        const char *fn) {
    return withSet(h, fn, name, [&](PropertySet &set) -> OfxStatus {
      if (count < 0) return ofx::StatErrBadIndex;
      // A null array is accepted only with count 0, where nothing is read from it.
      if (count > 0 && !values) return ofx::StatErrValue;
      for (int i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<T, const char *>)
          if (!values[i]) return ofx::StatErrValue;
        if (OfxStatus st = set.store(name, typeOf<T>(), i, wrap<T>(values[i]))) return st;
      }
      return ofx::StatOK;
    });
  }
};

template <class T> struct Getter {
  static OfxStatus one(OfxPropertySetHandle h, const char *name, int index, T *out,
                       const char *fn) {
    return withSet(h, fn, name, [&](PropertySet &set) -> OfxStatus {
      const PropertySet::Value *v = nullptr;
      if (OfxStatus st = set.find(name, typeOf<T>(), &v)) return st;
      if (index < 0 || index >= v->size()) return ofx::StatErrBadIndex;
      if (!out) return ofx::StatErrValue;
      *out = element<T>(*v, index);
      return ofx::StatOK;
    });
  }
  // count may be smaller than the dimension: with dimension 3, a count of 2 fills out[0] and
  // out[1], while 4 gives StatErrBadIndex before anything is written.
  static OfxStatus many(OfxPropertySetHandle h, const char *name, int count, T *out,
                        const char *fn) {
    return withSet(h, fn, name, [&](PropertySet &set) -> OfxStatus {
      const PropertySet::Value *v = nullptr;
      if (OfxStatus st = set.find(name, typeOf<T>(), &v)) return st;
      if (count < 0 || count > v->size()) return ofx::StatErrBadIndex;
      if (count > 0 && !out) return ofx::StatErrValue;
      for (int i = 0; i < count; ++i)
        out[i] = element<T>(*v, i);
      return ofx::StatOK;
    });
  }
};

// The template argument fixes the property type, and the literal is the function name passed on to
// host.enter.
OfxStatus propSetPointer(OfxPropertySetHandle h, const char *n, int i, void *v) {
  return Setter<void *>::one(h, n, i, v, "propSetPointer");
}
OfxStatus propSetString(OfxPropertySetHandle h, const char *n, int i, const char *v) {
  return Setter<const char *>::one(h, n, i, v, "propSetString");
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char *n, int i, double v) {
  return Setter<double>::one(h, n, i, v, "propSetDouble");
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char *n, int i, int v) {
  return Setter<int>::one(h, n, i, v, "propSetInt");
}
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char *n, int c, void *const *v) {
  return Setter<void *>::many(h, n, c, v, "propSetPointerN");
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char *n, int c, const char *const *v) {
  return Setter<const char *>::many(h, n, c, v, "propSetStringN");
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char *n, int c, const double *v) {
  return Setter<double>::many(h, n, c, v, "propSetDoubleN");
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char *n, int c, const int *v) {
  return Setter<int>::many(h, n, c, v, "propSetIntN");
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char *n, int i, void **v) {
  return Getter<void *>::one(h, n, i, v, "propGetPointer");
}
// The caller receives a pointer into the set and must not free it or write through it.
OfxStatus propGetString(OfxPropertySetHandle h, const char *n, int i, char **v) {
  return Getter<char *>::one(h, n, i, v, "propGetString");
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char *n, int i, double *v) {
  return Getter<double>::one(h, n, i, v, "propGetDouble");
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char *n, int i, int *v) {
  return Getter<int>::one(h, n, i, v, "propGetInt");
}
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char *n, int c, void **v) {
  return Getter<void *>::many(h, n, c, v, "propGetPointerN");
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char *n, int c, char **v) {
  return Getter<char *>::many(h, n, c, v, "propGetStringN");
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char *n, int c, double *v) {
  return Getter<double>::many(h, n, c, v, "propGetDoubleN");
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char *n, int c, int *v) {
  return Getter<int>::many(h, n, c, v, "propGetIntN");
}

// Resets every element to zero, the empty string or null; the dimension stays.
OfxStatus propReset(OfxPropertySetHandle h, const char *name) {
  return withSet(h, "propReset", name, [&](PropertySet &set) -> OfxStatus {
    // The null test must come first, since has would build a std::string from name. Knowing the
    // name exists also makes the dereference of type below valid.
    if (!name || !set.has(name)) return ofx::StatErrUnknown;
    PropType t = *set.type(name);
    int n = set.dimension(name);
    for (int i = 0; i < n; ++i) {
      PropertySet::Value v = single(t);
      // i stays below the current dimension, so store overwrites and never appends.
      if (OfxStatus st = set.store(name, t, i, v)) return st;
    }
    return ofx::StatOK;
  });
}

OfxStatus propGetDimension(OfxPropertySetHandle h, const char *name, int *count) {
  return withSet(h, "propGetDimension", name, [&](PropertySet &set) -> OfxStatus {
    // Testing has first keeps a missing property, which is an error, apart from an empty one,
    // which reports 0.
    if (!name || !set.has(name)) return ofx::StatErrUnknown;
    if (!count) return ofx::StatErrValue;
    *count = set.dimension(name);
    return ofx::StatOK;
  });
}

} // namespace

// The table is filled by position, so this order must match the fields of OfxPropertySuiteV1.
OfxPropertySuiteV1 detail::propertySuite() {
  return {propSetPointer, propSetString,  propSetDouble,   propSetInt,     propSetPointerN,
          propSetStringN, propSetDoubleN, propSetIntN,     propGetPointer, propGetString,
          propGetDouble,  propGetInt,     propGetPointerN, propGetStringN, propGetDoubleN,
          propGetIntN,    propReset,      propGetDimension};
}

} // namespace ofxhost
