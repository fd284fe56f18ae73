// An in-process image-effect host: loads a plug-in bundle, serves the
// property, parameter and image-effect suites (version 1) from memory, and can
// be told to misbehave in controlled ways. Used by the tests and the tools.
//
// The message suite (versions 1 and 2, or none, as HostOptions say) records
// every message with its format; a persistent message needs an instance and an
// error, warning or plain message type (else 11). A transient message with a
// null handle is accepted and not recorded.
//
// Property rules (a strict host):
//   - getting an unknown property answers ofx::StatErrUnknown, a get or set
//     with the wrong value type ofx::StatErrValue, an index outside the
//     dimension ofx::StatErrBadIndex, a null or dead handle
//     ofx::StatErrBadHandle;
//   - setting an unknown property creates it with the setter's type; setting
//     index n of a property of dimension n appends one value.
// Parameter rules:
//   - a parameter's value is its constant until it has keys; with keys, Double
//     parameters interpolate linearly between keys and hold the first and last
//     key outside them, all other types step (the value of the last key at or
//     before the time, else the first key);
//   - paramSetValue on a parameter with keys moves every key to the value, as
//     hosts do for an unanimated edit; paramSetValueAtTime sets or adds a key;
//   - a new instance's parameters start at their descriptor default.
// Images are fetched per clip and time from a table or a provider; every fetch
// hands out a fresh image property set that must be released exactly once.
// All suite calls lock one mutex per host, so a host may serve several renders
// of one instance at once. Image providers run outside the lock and may be
// called from several threads at once; the abort callback runs under it. No
// callback may call back into the suites.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "abi/Ofx.h"

namespace ofxhost {

class Host;

// A failing call of the host library's own C++ API (not a suite call).
struct HostError : std::runtime_error {
  OfxStatus status;
  HostError(const std::string &what, OfxStatus status) : std::runtime_error(what), status(status) {}
};

// ---------------------------------------------------------------------------
// Properties

enum class PropType { Pointer, String, Double, Int };

class PropertySet {
public:
  explicit PropertySet(Host &host);
  ~PropertySet();
  PropertySet(const PropertySet &) = delete;
  PropertySet &operator=(const PropertySet &) = delete;

  OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
  static PropertySet *from(OfxPropertySetHandle handle); // null unless live
  Host &host() const { return *owner; }

  // Direct writes, not bound by the suite rules: a write of another type
  // replaces the property, an index past the end grows it, and the list forms
  // replace every value.
  void setInt(const std::string &name, int value, int index = 0);
  void setDouble(const std::string &name, double value, int index = 0);
  void setString(const std::string &name, const std::string &value, int index = 0);
  void setPointer(const std::string &name, void *value, int index = 0);
  void setInts(const std::string &name, const std::vector<int> &values);
  void setDoubles(const std::string &name, const std::vector<double> &values);
  void setStrings(const std::string &name, const std::vector<std::string> &values);
  void remove(const std::string &name);
  void copyFrom(const PropertySet &other);

  bool has(const std::string &name) const;
  std::optional<PropType> type(const std::string &name) const;
  int dimension(const std::string &name) const; // 0 when absent
  // Typed reads; throw HostError (3, 10 or 11) when the property is absent,
  // the index is out of range or the type differs.
  int getInt(const std::string &name, int index = 0) const;
  double getDouble(const std::string &name, int index = 0) const;
  std::string getString(const std::string &name, int index = 0) const;
  void *getPointer(const std::string &name, int index = 0) const;
  std::vector<int> getInts(const std::string &name) const;
  std::vector<double> getDoubles(const std::string &name) const;
  std::vector<std::string> getStrings(const std::string &name) const;
  std::vector<std::string> names() const; // in first-set order

  // Suite-level access, status codes as documented at the top.
  struct Value;
  OfxStatus find(const char *name, PropType type, const Value **out) const;
  OfxStatus store(const char *name, PropType type, int index, const Value &value);

  struct Value {
    PropType type = PropType::Int;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<void *> pointers;
    int size() const;
  };

private:
  Host *owner;
  std::vector<std::pair<std::string, Value>> values;
  Value *lookup(const std::string &name);
  const Value *lookup(const std::string &name) const;
};

// ---------------------------------------------------------------------------
// Parameters

class Param {
public:
  Param(Host &host, std::string type, std::string name);
  ~Param();
  Param(const Param &) = delete;
  Param &operator=(const Param &) = delete;

  OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
  static Param *from(OfxParamHandle handle);

  const std::string &type() const { return paramType; }
  const std::string &name() const { return paramName; }
  bool isDouble() const;
  bool hasValue() const; // false for push buttons, groups and pages
  PropertySet &properties() { return props; }
  const PropertySet &properties() const { return props; }

  // Values as doubles whatever the type; integer types truncate on write.
  double value(double time) const;
  void setValue(double value);            // the constant (moves keys, if any)
  void setKey(double time, double value); // sets or adds a key
  void deleteKeys();
  const std::map<double, double> &keys() const { return keyframes; }
  // A value the host answers for every read, e.g. NaN, whatever the keys.
  void forceValue(std::optional<double> value);
  void resetToDefault();

private:
  friend class ParamSet;
  PropertySet props;
  std::string paramType;
  std::string paramName;
  double constant = 0;
  std::map<double, double> keyframes;
  std::optional<double> forced;
  double stored(double v) const;
};

class ParamSet {
public:
  explicit ParamSet(Host &host);
  ~ParamSet();
  ParamSet(const ParamSet &) = delete;
  ParamSet &operator=(const ParamSet &) = delete;

  OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
  static ParamSet *from(OfxParamSetHandle handle);

  // Defines a parameter; null when the name already exists.
  Param *define(const std::string &type, const std::string &name);
  Param *find(const std::string &name) const; // null when absent
  Param &at(const std::string &name) const;   // throws HostError (3)
  const std::vector<std::unique_ptr<Param>> &all() const { return params; }
  PropertySet &properties() { return props; }
  // Copies every parameter with its properties; values start at the default.
  void copyDefinitionsFrom(const ParamSet &descriptor);

private:
  Host *owner;
  PropertySet props;
  std::vector<std::unique_ptr<Param>> params;
};

// One paramSetValue or paramSetValueAtTime call made by the plug-in.
struct ParamWrite {
  std::string name;
  std::optional<double> time; // empty for paramSetValue
  double value;
  int openGroups; // edit groups open when the write happened
};

// ---------------------------------------------------------------------------
// Images

enum class Depth { Byte, Short, Half, Float };
enum class Components { RGBA, RGB, Alpha };

const char *depthName(Depth depth);
const char *componentsName(Components components);
int bytesPerComponent(Depth depth);
int componentCount(Components components);

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba &) const = default;
};

struct ImageFormat {
  Depth depth = Depth::Float;
  Components components = Components::RGBA;
  std::string premultiplication = ofx::ImagePremultiplied;
  OfxRectI bounds{0, 0, 1, 1};
  // 0: rows packed tightly. Larger magnitudes pad each row. Negative: the rows
  // lie top-down in memory and the data pointer addresses the last one.
  int rowBytes = 0;
  bool nullData = false; // "OfxImagePropData" is null
};

// Pixel memory with a layout; shared between the table and fetched handles.
class Image {
public:
  explicit Image(const ImageFormat &format);

  const ImageFormat &format() const { return fmt; }
  const OfxRectI &bounds() const { return fmt.bounds; }
  int width() const { return fmt.bounds.x2 - fmt.bounds.x1; }
  int height() const { return fmt.bounds.y2 - fmt.bounds.y1; }
  int rowBytes() const { return stride; }
  int pixelBytes() const;
  // Address of pixel (x1, y1); null with nullData. Every access that can
  // write pixels (data, the non-const pixel and memory, set, fill) gives the
  // image a new identifier.
  void *data();
  // Address of pixel (x, y) in canvas coordinates; throws HostError outside.
  unsigned char *pixel(int x, int y);
  const unsigned char *pixel(int x, int y) const;
  // "OfxImagePropUniqueIdentifier" of fetched images: unique to this image
  // object and to its pixels since the last write access, unless fixed.
  std::string identifier() const;
  // An identifier of the host's own choice that writes do not change (a
  // host that breaks the promise when it keeps one across a change);
  // nullopt goes back to the automatic one.
  void fixIdentifier(std::optional<std::string> fixed) { fixedIdentifier = std::move(fixed); }

  // Conversions: integers as value / max and round(v × max) clamped to [0, 1]
  // on write; alpha-only images use a; RGB images leave a out (read as 1);
  // half-depth images read as 0 and ignore writes.
  Rgba get(int x, int y) const;
  void set(int x, int y, Rgba value);
  void fill(Rgba value);
  // Every byte of the storage, row padding and slack past the rows included.
  std::vector<unsigned char> &memory() {
    ++generation;
    return storage;
  }
  const std::vector<unsigned char> &memory() const { return storage; }
  // Sets the properties of one fetched image on a set; the identifier only
  // when withIdentifier is true.
  void describe(PropertySet &props, bool withIdentifier = true) const;

private:
  ImageFormat fmt;
  int stride = 0;
  std::size_t origin = 0; // offset of pixel (x1, y1) in storage
  std::vector<unsigned char> storage;
  std::uint64_t serial;                     // unique among the images of the process
  std::atomic<std::uint64_t> generation{0}; // write accesses so far
  std::optional<std::string> fixedIdentifier;
};

using ImageProvider = std::function<std::shared_ptr<Image>(double time)>;

// ---------------------------------------------------------------------------
// Effects and clips

class Clip {
public:
  Clip(Host &host, std::string name);
  ~Clip();
  Clip(const Clip &) = delete;
  Clip &operator=(const Clip &) = delete;

  OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
  static Clip *from(OfxImageClipHandle handle);
  const std::string &name() const { return clipName; }
  PropertySet &properties() { return props; }

  // Images by time: the table wins over the provider; no image answers
  // ofx::StatFailed.
  void setImage(double time, std::shared_ptr<Image> image);
  void clearImages();
  void setProvider(ImageProvider provider);
  std::shared_ptr<Image> image(double time) const; // null when none
  void setConnected(bool connected);
  void setFrameRange(double first, double last);

  int fetches() const;
  int releases() const;
  std::vector<double> fetchTimes() const; // successful fetches, in order
  // The region each successful fetch asked for, in the same order; none for
  // a null region (the whole image). Images are handed out whole either way.
  std::vector<std::optional<OfxRectD>> fetchRegions() const;

  // Frames declared for the renders running on the calling thread (see
  // EffectInstance::serveDeclaredFramesOnly): while a declaration stands, a
  // fetch on that thread at any other time answers ofx::StatFailed, as a host
  // answers for a frame it did not prepare. Fetches on other threads are not
  // affected.
  void declareFrames(std::vector<OfxRangeD> ranges);
  void endDeclaredFrames();
  bool serves(double time) const; // under the host lock

private:
  friend class Host;
  PropertySet props;
  std::string clipName;
  std::map<double, std::shared_ptr<Image>> table;
  ImageProvider provider;
  int fetchCount = 0;
  int releaseCount = 0;
  std::vector<double> times;
  std::vector<std::optional<OfxRectD>> regions;
  std::vector<std::pair<std::thread::id, std::vector<OfxRangeD>>> declared;
};

// Whether the frame-range answer ranges declares the frame fetched at time.
// Hosts prepare whole frames: a range (a, b) declares the frames from the
// nearest frame to a up to the nearest frame to b, and a fetch at time asks
// for the nearest frame to time (halves away from zero).
bool declaresFrame(const std::vector<OfxRangeD> &ranges, double time);

// A plug-in descriptor or an effect instance.
class Effect {
public:
  Effect(Host &host, bool instance);
  ~Effect();
  Effect(const Effect &) = delete;
  Effect &operator=(const Effect &) = delete;

  OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
  static Effect *from(OfxImageEffectHandle handle);
  bool isInstance() const { return instance; }
  PropertySet &properties() { return props; }
  ParamSet &params() { return paramSet; }
  Clip *clip(const std::string &name) const; // null when absent
  Clip &defineClip(const std::string &name);
  const std::vector<std::unique_ptr<Clip>> &clips() const { return clipList; }

private:
  bool instance;
  PropertySet props;
  ParamSet paramSet;
  std::vector<std::unique_ptr<Clip>> clipList;
};

// ---------------------------------------------------------------------------
// The host

struct HostOptions {
  bool temporalAccess = true;
  bool answerTemporalQuery = true; // false: the host property is absent
  // The newest message suite served: 2, 1 (transient messages only) or 0.
  int messageSuite = 2;
  // false: a host without animation. Counting, reading, deleting and setting
  // keys answer ofx::StatErrMissingHostFeature; values are constants only.
  bool keyframes = true;
  // false: a host without undo groups. paramEditBegin and paramEditEnd answer
  // ofx::StatErrMissingHostFeature and open or close nothing.
  bool undoGroups = true;
  // true: a host that grants temporal access but answers a fetch of any time
  // during a render with the image of the time being rendered.
  bool historyIsCurrent = false;
  // Fetched images carry "OfxImagePropUniqueIdentifier".
  bool imageIdentifiers = true;
  // What images fetched during a render state about their render scale
  // ("OfxImageEffectPropRenderScale") and field ("OfxImagePropField"): the
  // render's own, or a scale or field given here, as a host that hands over
  // images at another scale or of another field; with imageSpace false,
  // neither. Images fetched outside a render state only what is given here.
  bool imageSpace = true;
  OfxPointD imageScale{0, 0};       // 0: the render's
  const char *imageField = nullptr; // null: the render's
  // The host shows overlays and serves the interact suite (host/Interact.h).
  bool overlays = true;
  // It also serves the draw suite of standard version 1.5.
  bool drawSuite = false;
};

// One message the plug-in posted through the message suite.
struct Message {
  const Effect *effect;
  std::string type;
  std::string id;
  std::string format; // as passed, before formatting
  std::string text;   // formatted
  bool persistent;
};

// A chosen status from a chosen suite call ("propSetString", "clipGetImage",
// "paramGetValueAtTime", ...). name narrows it to one property, parameter or
// clip name (empty: any); nth > 0 fires only on the nth matching call
// (counted from when the fault was added), otherwise on every one.
struct Fault {
  std::string function;
  OfxStatus status = ofx::StatFailed;
  std::string name;
  int nth = 0;
};

class Host {
public:
  explicit Host(HostOptions options = {});
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  OfxHost *record() { return &hostRecord; }
  PropertySet &properties() { return hostProps; }
  bool temporalAccess() const { return options.temporalAccess; }
  bool keyframes() const { return options.keyframes; }
  bool undoGroups() const { return options.undoGroups; }
  bool drawSuite() const { return options.drawSuite; }

  // Suites as fetched through the record: null for unknown names or versions
  // and for removed suites.
  const void *fetchSuite(const char *name, int version);
  void removeSuite(const std::string &suite);
  // Nulls one function pointer, e.g. ("OfxParameterSuite", "paramEditBegin").
  void removeFunction(const std::string &suite, const std::string &function);
  void addFault(Fault fault);
  void clearFaults();
  // The fetch function itself is null in the record.
  void removeFetchSuite();

  // Abort polls: a fixed answer, or true from the k-th poll on, or a callback.
  void setAbort(bool value);
  void abortAfter(int polls);
  void setAbortCallback(std::function<bool()> callback);
  int abortPolls() const { return polls.load(); }

  // Objects owned by the host.
  Effect &makeDescriptor();
  // An instance of a described effect in a context: clips, parameters and
  // properties copied from the descriptor; clips are connected unless
  // optional and report the frame range (0, 0) until setFrameRange.
  Effect &makeInstance(Effect &descriptor, const std::string &context);
  void destroyEffect(Effect &effect);

  // Suite calls made so far, by function name.
  int calls(const std::string &function) const;
  std::vector<std::string> undoLabels() const;
  int openEditGroups() const;
  // Parameter writes are recorded only while asked for: a host that runs
  // long (thousands of Mutate presses) would otherwise keep every one.
  void keepWrites(bool keep);
  std::vector<ParamWrite> writes() const;
  // Every message posted, in order, and the persistent message each instance
  // shows now (none once cleared).
  std::vector<Message> messages() const;
  std::optional<Message> persistentMessage(const Effect &effect) const;
  int persistentClears() const;
  void clearRecords();

  // For the suite implementation: serialises access, counts a call and
  // answers an injected fault (ofx::StatOK when none applies).
  std::unique_lock<std::recursive_mutex> lock() const {
    return std::unique_lock<std::recursive_mutex>(mutex);
  }
  OfxStatus enter(const char *function, const char *name = nullptr);
  bool pollAbort();
  void beginEdit(const char *label);
  OfxStatus endEdit();
  void recordWrite(const Param &param, std::optional<double> time, double value);
  void recordMessage(Message message);
  void clearPersistent(const Effect &effect);
  // The time whose image a fetch at time gets on this thread; see
  // HostOptions::historyIsCurrent. A render marks its thread while it runs,
  // with its scale and field for the images it fetches.
  double servedTime(double time) const;
  void beginRender(double time, OfxPointD scale = {1, 1},
                   const std::string &field = ofx::FieldNone);
  void endRender();
  OfxStatus fetchImage(Clip &clip, double time, const OfxRectD *region,
                       std::shared_ptr<Image> image, OfxPropertySetHandle *out);
  OfxStatus releaseImage(OfxPropertySetHandle image);

private:
  void stateSpace(PropertySet &props) const;

  HostOptions options;
  mutable std::recursive_mutex mutex;
  PropertySet hostProps;
  OfxHost hostRecord;
  OfxPropertySuiteV1 propertySuite;
  OfxParameterSuiteV1 parameterSuite;
  OfxImageEffectSuiteV1 effectSuite;
  OfxMessageSuiteV2 messageSuite;
  OfxInteractSuiteV1 interactSuite;
  OfxDrawSuiteV1 drawingSuite;
  std::vector<std::string> removedSuites;
  std::vector<std::pair<Fault, int>> faults; // with matching calls seen
  std::map<std::string, int> callCounts;
  std::vector<std::string> labels;
  int openGroups = 0;
  bool writesKept = false;
  std::vector<ParamWrite> paramWrites;
  std::vector<Message> posted;
  std::map<const Effect *, Message> shown;
  int clears = 0;
  std::function<bool()> abortCallback;
  std::atomic<int> polls{0};
  std::vector<std::unique_ptr<Effect>> effects;
  struct Fetched {
    std::unique_ptr<PropertySet> props;
    std::shared_ptr<Image> image;
    Clip *clip;
  };
  std::map<const void *, Fetched> fetched;
};

// ---------------------------------------------------------------------------
// Bundles and plug-ins

// A loaded plug-in binary. path is the .ofx.bundle folder or the binary. The
// binary is never unmapped, so process-lifetime plug-in state stays valid.
class Bundle {
public:
  explicit Bundle(const std::string &path); // throws HostError
  ~Bundle();
  Bundle(const Bundle &) = delete;
  Bundle &operator=(const Bundle &) = delete;

  static std::string binaryPath(const std::string &path);
  int count() const;
  OfxPlugin *plugin(int index) const; // null when out of range
  void *symbol(const char *name) const;

private:
  void *library = nullptr;
  int (*numberOfPlugins)() = nullptr;
  OfxPlugin *(*getPlugin)(int) = nullptr;
};

// One plug-in record bound to a host: set-host is called on construction.
class Plugin {
public:
  Plugin(Host &host, OfxPlugin &record);
  Host &host() const { return *owner; }
  OfxPlugin &record() const { return *plugin; }

  OfxStatus action(const char *action, const void *handle = nullptr,
                   OfxPropertySetHandle inArgs = nullptr, OfxPropertySetHandle outArgs = nullptr);
  OfxStatus load() { return action(ofx::ActionLoad); }
  OfxStatus unload() { return action(ofx::ActionUnload); }
  OfxStatus describe(Effect &descriptor);
  OfxStatus describeInContext(Effect &descriptor, const std::string &context);
  OfxStatus createInstance(Effect &instance);
  OfxStatus destroyInstance(Effect &instance);

private:
  Host *owner;
  OfxPlugin *plugin;
};

// The life of one effect instance, from description to destruction.
class EffectInstance {
public:
  // Describes (Describe and DescribeInContext) and creates an instance;
  // throws HostError with the first failing status.
  EffectInstance(Plugin &plugin, const std::string &context = ofx::ContextFilter);
  ~EffectInstance(); // destroys the instance if still alive
  EffectInstance(const EffectInstance &) = delete;
  EffectInstance &operator=(const EffectInstance &) = delete;

  Plugin &plugin() const { return *owner; }
  Effect &descriptor() const { return *desc; }
  Effect &effect() const { return *inst; }
  Clip &clip(const std::string &name) const; // throws HostError (3)
  Param &param(const std::string &name) const;

  void setValue(const std::string &name, double value) { param(name).setValue(value); }
  void setKey(const std::string &name, double time, double value) {
    param(name).setKey(time, value);
  }

  // Renders one frame (or field) into output, which is bound to the Output
  // clip at time. The window defaults to the output bounds.
  OfxStatus render(double time, std::shared_ptr<Image> output,
                   std::optional<OfxRectI> window = std::nullopt, OfxPointD scale = {1, 1},
                   const std::string &field = ofx::FieldNone);

  struct Identity {
    OfxStatus status;
    std::string clip; // "OfxPropName" answered, empty when not set
    double time;      // "OfxPropTime" answered, NaN when not set
  };
  Identity isIdentity(double time, std::optional<OfxRectI> window = std::nullopt,
                      OfxPointD scale = {1, 1});

  struct FramesNeeded {
    OfxStatus status;
    std::vector<double> values; // the raw "OfxImageClipPropFrameRange_Source"
    std::vector<OfxRangeD> ranges;
  };
  FramesNeeded framesNeeded(double time);

  // A host that prepares only the frames the plug-in asks for: each render
  // first sends GetFramesNeeded for its time (a failing answer is the
  // render's status, and nothing is rendered) and, while it runs, the Source
  // clip serves only the frames declared (Clip::declareFrames).
  void serveDeclaredFramesOnly(bool on) { declaredOnly = on; }

  // Sends InstanceChanged; type defaults to a parameter, reason to a user edit.
  OfxStatus instanceChanged(const std::string &name, double time = 0,
                            const std::string &reason = ofx::ChangeUserEdited,
                            const std::string &type = ofx::TypeParameter);
  // A button press: InstanceChanged for a user-edited parameter.
  OfxStatus press(const std::string &button, double time = 0) {
    return instanceChanged(button, time);
  }

  OfxStatus destroy(); // DestroyInstance; the host object is kept on failure

private:
  Plugin *owner;
  Effect *desc = nullptr;
  Effect *inst = nullptr;
  bool alive = false;
  bool declaredOnly = false;
};

} // namespace ofxhost
