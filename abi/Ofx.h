// The binary interface between an image-effect host and a plug-in: handle
// types, the host and plug-in records, the three suites (version 1), the
// optional message, interact and draw suites, status codes and the string
// constants this project uses. Plain C layout, shared by
// the plug-in shell and the in-repo host library.
#pragma once

#include <cstddef>

extern "C" {

// Fixes the memory layout and the names through which a host and a plug-in talk across a C
// boundary. The host passes an OfxHost to the plug-in through setHost, the plug-in asks its
// fetchSuite for tables of function pointers, and the host drives the plug-in by sending action
// names to mainEntry. Arguments and results travel in property sets, addressed by a string key and
// an index through the property suite. Suite functions report through an OfxStatus, abort
// excepted. Both sides rely on the same slot order, so reordering, inserting or retyping a field
// breaks binaries built against the old layout.
typedef int OfxStatus;
// Time is counted in frames, and a double lets a caller ask for a moment between two frames, such
// as 12.5.
typedef double OfxTime;

// The handle types point to structs that are only declared here, so a plug-in can pass them back
// to the host but cannot look inside. Each has its own struct, which makes the compiler reject one
// kind of handle where another is expected.
typedef struct OfxPropertySetStruct *OfxPropertySetHandle;
// Names either an effect being described or a live instance, depending on the action. It reaches
// mainEntry as a const void pointer and has to be cast back to this type there.
typedef struct OfxImageEffectStruct *OfxImageEffectHandle;
typedef struct OfxImageClipStruct *OfxImageClipHandle;
typedef struct OfxParamSetStruct *OfxParamSetHandle;
typedef struct OfxParamStruct *OfxParamHandle;
// Stands for an allocation, not its address: the address comes from imageMemoryLock.
typedef struct OfxImageMemoryStruct *OfxImageMemoryHandle;
typedef struct OfxInteract *OfxInteractHandle;
// Obtained from the InteractPropDrawContext property of a draw action and good for that action
// alone, so it must not be stored.
typedef struct OfxDrawContext *OfxDrawContextHandle;

// Pixel rectangle, half open: x2 and y2 lie just outside. From x1 = 10 to x2 = 14 it covers
// columns 10 to 13, and the width is x2 - x1 = 4.
struct OfxRectI {
  int x1, y1, x2, y2;
};
// The same half-open convention in doubles, for regions in coordinates that do not depend on the
// pixel grid.
struct OfxRectD {
  double x1, y1, x2, y2;
};
struct OfxRangeD {
  double min, max;
};
struct OfxPointD {
  double x, y;
};
struct OfxRGBAColourF {
  float r, g, b, a;
};

// Belongs to the host. The plug-in keeps the pointer it gets in setHost and uses it to fetch
// suites later.
struct OfxHost {
  OfxPropertySetHandle host;
  // Gives back a table to be cast to the struct that matches both the name and the version asked
  // for, or null when the host lacks it. Optional suites therefore need a null test before their
  // first use.
  const void *(*fetchSuite)(OfxPropertySetHandle host, const char *suiteName, int suiteVersion);
};

// The record a plug-in exposes to the host. On a 64-bit target the int at offset 8 is followed by
// four bytes of padding, which puts pluginIdentifier at 16 and the two version numbers at 24 and
// 28.
struct OfxPlugin {
  // Has to equal ImageEffectPluginApi for a host to treat the plug-in as an image effect.
  const char *pluginApi;
  int apiVersion;
  // Hosts store this identifier in saved projects and use it to find the plug-in again, so
  // changing it orphans existing work.
  const char *pluginIdentifier;
  // A new major version tells hosts that the plug-in is no longer compatible with projects saved
  // by an older one; the minor version is for compatible changes.
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  // Called before mainEntry receives its first action, because the actions need the suites that
  // are reached through this host.
  void (*setHost)(OfxHost *host);
  // Single entry for the actions. The action is compared by string content, not by pointer, and an
  // action the plug-in does not handle is answered with StatReplyDefault. What handle points to
  // depends on the action; inArgs and outArgs can be null for actions without arguments.
  OfxStatus (*mainEntry)(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                         OfxPropertySetHandle outArgs);
};

// Typed access to property sets. The int after the name is an index in the single-value functions
// and a count in the N functions, so propSetIntN with 4 writes indices 0 to 3 while propSetInt
// with 4 writes only index 4.
struct OfxPropertySuiteV1 {
  OfxStatus (*propSetPointer)(OfxPropertySetHandle, const char *, int, void *);
  OfxStatus (*propSetString)(OfxPropertySetHandle, const char *, int, const char *);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle, const char *, int, double);
  OfxStatus (*propSetInt)(OfxPropertySetHandle, const char *, int, int);
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle, const char *, int, void *const *);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle, const char *, int, const char *const *);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle, const char *, int, const double *);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle, const char *, int, const int *);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle, const char *, int, void **);
  // The returned text stays the host's property: do not free or modify it, and copy it if it is
  // needed beyond the next calls.
  OfxStatus (*propGetString)(OfxPropertySetHandle, const char *, int, char **);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle, const char *, int, double *);
  OfxStatus (*propGetInt)(OfxPropertySetHandle, const char *, int, int *);
  // The N getters write count elements, so the caller's array must have room for that many;
  // propGetDimension tells how many the property holds.
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle, const char *, int, void **);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle, const char *, int, char **);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle, const char *, int, double *);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle, const char *, int, int *);
  // Puts the property back to its default value, which is not the same as setting it to zero.
  OfxStatus (*propReset)(OfxPropertySetHandle, const char *);
  OfxStatus (*propGetDimension)(OfxPropertySetHandle, const char *, int *);
};

// Parameters are defined on a parameter set while the effect is described; values are read later
// from the handles of an instance.
struct OfxParameterSuiteV1 {
  // The new parameter's property set comes back through the last argument, and labels, ranges and
  // defaults are written there.
  OfxStatus (*paramDefine)(OfxParamSetHandle, const char *paramType, const char *name,
                           OfxPropertySetHandle *propertySet);
  // The property set argument may be null when only the handle is wanted.
  OfxStatus (*paramGetHandle)(OfxParamSetHandle, const char *name, OfxParamHandle *param,
                              OfxPropertySetHandle *propertySet);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle, OfxPropertySetHandle *);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle, OfxPropertySetHandle *);
  // The variadic arguments are pointers to the parameter's value type: a double pointer for a
  // double parameter, an int pointer for integer, boolean and choice. The compiler cannot check
  // them, so a wrong type corrupts memory instead of failing to build.
  OfxStatus (*paramGetValue)(OfxParamHandle, ...);
  // Rendering should read values through this function with the render time, since paramGetValue
  // answers for the host's current time.
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle, OfxTime, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle, OfxTime, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle, OfxTime, OfxTime, ...);
  // Takes values, not pointers, unlike the getters. A literal 1 passed to a double parameter
  // arrives as an int and is misread, so write 1.0.
  OfxStatus (*paramSetValue)(OfxParamHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle, OfxTime, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle, unsigned int *);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle, unsigned int, OfxTime *);
  // The int selects the search: negative finds the key before the time, zero a key exactly at it,
  // positive the key after it.
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle, OfxTime, int, int *);
  OfxStatus (*paramDeleteKey)(OfxParamHandle, OfxTime);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle);
  // The destination comes first. dstOffset shifts the copied keys in time, and a null frameRange
  // copies them without a limit on the range.
  OfxStatus (*paramCopy)(OfxParamHandle to, OfxParamHandle from, OfxTime dstOffset,
                         const OfxRangeD *frameRange);
  // Groups the changes up to the matching paramEditEnd into one undo step under this label, so
  // each begin needs its end, on error paths too.
  OfxStatus (*paramEditBegin)(OfxParamSetHandle, const char *undoLabel);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle);
};

// Access to the effect, its clips, their images and host-managed memory.
struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle, OfxPropertySetHandle *);
  OfxStatus (*getParamSet)(OfxImageEffectHandle, OfxParamSetHandle *);
  // Used while describing in a context; an instance looks the clip up with clipGetHandle under the
  // same name.
  OfxStatus (*clipDefine)(OfxImageEffectHandle, const char *name, OfxPropertySetHandle *);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle, const char *name, OfxImageClipHandle *,
                             OfxPropertySetHandle *);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle, OfxPropertySetHandle *);
  // The image is itself a property set, holding the data pointer, bounds and row bytes. Each
  // successful fetch must be paired with clipReleaseImage, after which the pixel pointer is no
  // longer usable. A failure status can simply mean that there is no image at that time.
  OfxStatus (*clipGetImage)(OfxImageClipHandle, OfxTime, const OfxRectD *region,
                            OfxPropertySetHandle *image);
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle image);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle, OfxTime, OfxRectD *bounds);
  // Returns a flag, not a status: nonzero asks the render to stop early. Comparing it with StatOK
  // would read the answer backwards as an error code.
  int (*abort)(OfxImageEffectHandle);
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle, std::size_t bytes, OfxImageMemoryHandle *);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle);
  // The address holds only until the matching imageMemoryUnlock, so fetch it again after each lock
  // instead of keeping it.
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle, void **pointer);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle);
};

// The optional message suite. Version 1 has only the first function; every
// function takes a printf-style format, and user text goes in as a "%s"
// argument, never as the format.
struct OfxMessageSuiteV1 {
  OfxStatus (*message)(void *handle, const char *messageType, const char *messageId,
                       const char *format, ...);
};
struct OfxMessageSuiteV2 {
  OfxStatus (*message)(void *handle, const char *messageType, const char *messageId,
                       const char *format, ...);
  // The message stays visible on the effect until clearPersistentMessage is called, so a plug-in
  // has to clear it once the problem has gone.
  OfxStatus (*setPersistentMessage)(void *handle, const char *messageType, const char *messageId,
                                    const char *format, ...);
  OfxStatus (*clearPersistentMessage)(void *handle);
};

// Overlays: the interact suite, and the draw suite of hosts that draw
// overlays themselves (standard version 1.5) instead of handing out an
// OpenGL context.
struct OfxInteractSuiteV1 {
  OfxStatus (*interactSwapBuffers)(OfxInteractHandle);
  // Only requests a redraw; the drawing happens when the host sends the draw action.
  OfxStatus (*interactRedraw)(OfxInteractHandle);
  OfxStatus (*interactGetPropertySet)(OfxInteractHandle, OfxPropertySetHandle *);
};

// Colour, line width and stipple are state of the context: set them before the draw call they
// should affect.
struct OfxDrawSuiteV1 {
  // Takes one of the StandardColour constants and yields the colour the host prefers for that
  // role.
  OfxStatus (*getColour)(OfxDrawContextHandle, int standardColour, OfxRGBAColourF *colour);
  OfxStatus (*setColour)(OfxDrawContextHandle, const OfxRGBAColourF *colour);
  OfxStatus (*setLineWidth)(OfxDrawContextHandle, float width);
  OfxStatus (*setLineStipple)(OfxDrawContextHandle, int pattern);
  // The points array belongs to the caller. How many points are needed depends on the primitive: a
  // rectangle or ellipse takes two opposite corners.
  OfxStatus (*draw)(OfxDrawContextHandle, int primitive, const OfxPointD *points, int count);
  OfxStatus (*drawText)(OfxDrawContextHandle, const char *text, const OfxPointD *position,
                        int alignment);
};

} // extern "C"

// Catches a lost or extra slot by counting pointers. Two swapped functions keep the size unchanged
// and pass, so the order still has to be checked by eye.
static_assert(sizeof(OfxInteractSuiteV1) == 3 * sizeof(void *));
static_assert(sizeof(OfxDrawSuiteV1) == 6 * sizeof(void *));
static_assert(sizeof(OfxRGBAColourF) == 16);
// Two 8-byte pointers. This and the next two checks tie the header to 64-bit targets; with 4-byte
// pointers the build stops here.
static_assert(sizeof(OfxHost) == 16);
static_assert(sizeof(OfxPlugin) == 48);
// Proves the padding too: 8 + 4 + 4 (padding) + 8 + 4 + 4 = 32 for setHost, then one pointer more
// for mainEntry.
static_assert(offsetof(OfxPlugin, setHost) == 32 && offsetof(OfxPlugin, mainEntry) == 40);
static_assert(sizeof(OfxPropertySuiteV1) == 18 * sizeof(void *));
static_assert(sizeof(OfxParameterSuiteV1) == 18 * sizeof(void *));
static_assert(sizeof(OfxImageEffectSuiteV1) == 13 * sizeof(void *));
static_assert(sizeof(OfxMessageSuiteV1) == sizeof(void *));
static_assert(sizeof(OfxMessageSuiteV2) == 3 * sizeof(void *));
static_assert(sizeof(OfxRectI) == 16 && sizeof(OfxRectD) == 32);

namespace ofx {

// Status codes.
inline constexpr OfxStatus StatOK = 0;
// The numbers are part of the interface and must not be renumbered. Failed says that this
// operation did not work, while ErrFatal says that the plug-in or host cannot go on.
inline constexpr OfxStatus StatFailed = 1;
inline constexpr OfxStatus StatErrFatal = 2;
inline constexpr OfxStatus StatErrUnknown = 3;
inline constexpr OfxStatus StatErrMissingHostFeature = 4;
inline constexpr OfxStatus StatErrUnsupported = 5;
inline constexpr OfxStatus StatErrExists = 6;
inline constexpr OfxStatus StatErrFormat = 7;
inline constexpr OfxStatus StatErrMemory = 8;
inline constexpr OfxStatus StatErrBadHandle = 9;
inline constexpr OfxStatus StatErrBadIndex = 10;
inline constexpr OfxStatus StatErrValue = 11;
// The replies are answers, not errors, so a caller that treats each nonzero status as a failure
// misreads them.
inline constexpr OfxStatus StatReplyYes = 12;
inline constexpr OfxStatus StatReplyNo = 13;
// The answer to an action the plug-in does not handle: the host then applies its own default
// behaviour.
inline constexpr OfxStatus StatReplyDefault = 14;

// Suites.
inline constexpr const char *ImageEffectSuite = "OfxImageEffectSuite";
inline constexpr const char *PropertySuite = "OfxPropertySuite";
inline constexpr const char *ParameterSuite = "OfxParameterSuite";
// One name covers both message tables: version 1 yields OfxMessageSuiteV1 and version 2 yields
// OfxMessageSuiteV2.
inline constexpr const char *MessageSuite = "OfxMessageSuite";
inline constexpr const char *InteractSuite = "OfxInteractSuite";
inline constexpr const char *DrawSuite = "OfxDrawSuite";
inline constexpr const char *ImageEffectPluginApi = "OfxImageEffectPluginAPI";

// Actions.
inline constexpr const char *ActionLoad = "OfxActionLoad";
// Last action of the plug-in's life, the place to release what ActionLoad set up.
inline constexpr const char *ActionUnload = "OfxActionUnload";
inline constexpr const char *ActionDescribe = "OfxActionDescribe";
// Follows ActionDescribe, once for each context the host uses, with the context's name in
// PropContext. Clips and parameters are defined here. The string carries an ImageEffect prefix
// that the constant's name drops, so compare through the constant.
inline constexpr const char *ActionDescribeInContext = "OfxImageEffectActionDescribeInContext";
inline constexpr const char *ActionCreateInstance = "OfxActionCreateInstance";
// Counterpart of ActionCreateInstance, where memory kept behind PropInstanceData has to be freed.
inline constexpr const char *ActionDestroyInstance = "OfxActionDestroyInstance";
inline constexpr const char *ActionGetClipPreferences = "OfxImageEffectActionGetClipPreferences";
// Lets an effect skip rendering by naming a clip and time to pass through unchanged;
// StatReplyDefault means that a render is needed.
inline constexpr const char *ActionIsIdentity = "OfxImageEffectActionIsIdentity";
// Tells the host which frames of which clip the render will fetch, so that frames other than the
// current one are available.
inline constexpr const char *ActionGetFramesNeeded = "OfxImageEffectActionGetFramesNeeded";
inline constexpr const char *ActionRender = "OfxImageEffectActionRender";
inline constexpr const char *ActionInstanceChanged = "OfxActionInstanceChanged";
inline constexpr const char *ActionPurgeCaches = "OfxActionPurgeCaches";
inline constexpr const char *ActionBeginInstanceChanged = "OfxActionBeginInstanceChanged";
inline constexpr const char *ActionEndInstanceChanged = "OfxActionEndInstanceChanged";
inline constexpr const char *InteractActionDraw = "OfxInteractActionDraw";
inline constexpr const char *InteractActionPenMotion = "OfxInteractActionPenMotion";
inline constexpr const char *InteractActionPenDown = "OfxInteractActionPenDown";
inline constexpr const char *InteractActionPenUp = "OfxInteractActionPenUp";
inline constexpr const char *InteractActionKeyDown = "OfxInteractActionKeyDown";
inline constexpr const char *InteractActionKeyUp = "OfxInteractActionKeyUp";
inline constexpr const char *InteractActionKeyRepeat = "OfxInteractActionKeyRepeat";
inline constexpr const char *InteractActionGainFocus = "OfxInteractActionGainFocus";
inline constexpr const char *InteractActionLoseFocus = "OfxInteractActionLoseFocus";

// Properties.
inline constexpr const char *PropLabel = "OfxPropLabel";
inline constexpr const char *PropName = "OfxPropName";
inline constexpr const char *PropType = "OfxPropType";
inline constexpr const char *PropTime = "OfxPropTime";
inline constexpr const char *PropChangeReason = "OfxPropChangeReason";
// A pointer the plug-in attaches to its instance. The host carries it but does not free it.
inline constexpr const char *PropInstanceData = "OfxPropInstanceData";
inline constexpr const char *PropPluginDescription = "OfxPropPluginDescription";
inline constexpr const char *PropVersionLabel = "OfxPropVersionLabel";
inline constexpr const char *PropGrouping = "OfxImageEffectPluginPropGrouping";
inline constexpr const char *PropSupportedContexts = "OfxImageEffectPropSupportedContexts";
inline constexpr const char *PropSupportedPixelDepths = "OfxImageEffectPropSupportedPixelDepths";
inline constexpr const char *PropSupportsTiles = "OfxImageEffectPropSupportsTiles";
inline constexpr const char *PropSupportsMultiResolution =
    "OfxImageEffectPropSupportsMultiResolution";
// Flag that has to be set before an effect may ask a clip for frames at times other than the one
// being rendered.
inline constexpr const char *PropTemporalClipAccess = "OfxImageEffectPropTemporalClipAccess";
inline constexpr const char *PropHostFrameThreading = "OfxImageEffectPluginPropHostFrameThreading";
inline constexpr const char *PropRenderThreadSafety = "OfxImageEffectPluginRenderThreadSafety";
inline constexpr const char *PropSupportedComponents = "OfxImageEffectPropSupportedComponents";
inline constexpr const char *PropClipOptional = "OfxImageClipPropOptional";
inline constexpr const char *PropClipIsMask = "OfxImageClipPropIsMask";
inline constexpr const char *PropClipConnected = "OfxImageClipPropConnected";
inline constexpr const char *PropFrameRange = "OfxImageEffectPropFrameRange";
inline constexpr const char *PropFrameVarying = "OfxImageEffectFrameVarying";
inline constexpr const char *PropContinuousSamples = "OfxImageClipPropContinuousSamples";
// The key is built from a fixed prefix and a clip name, here the clip called Source. Another clip
// needs its own string with its own name at the end.
inline constexpr const char *PropFrameRangeSource = "OfxImageClipPropFrameRange_Source";
inline constexpr const char *PropContext = "OfxImageEffectPropContext";
inline constexpr const char *PropRenderWindow = "OfxImageEffectPropRenderWindow";
// Two doubles, x and y. At 0.5 a distance of 40 full-size pixels spans 20 pixels of the image, so
// sizes given in pixels have to be multiplied by it.
inline constexpr const char *PropRenderScale = "OfxImageEffectPropRenderScale";
inline constexpr const char *PropFieldToRender = "OfxImageEffectPropFieldToRender";
// Points to the pixel at x1, y1 of the image bounds, which is the lower left corner since y grows
// upwards.
inline constexpr const char *PropImageData = "OfxImagePropData";
inline constexpr const char *PropImageBounds = "OfxImagePropBounds";
// Bytes from one row to the next. It can exceed width times pixel size and can be negative, so
// step rows with it, in bytes, instead of computing the stride from the width.
inline constexpr const char *PropImageRowBytes = "OfxImagePropRowBytes";
inline constexpr const char *PropImageUniqueIdentifier = "OfxImagePropUniqueIdentifier";
inline constexpr const char *PropImageField = "OfxImagePropField";
inline constexpr const char *PropComponents = "OfxImageEffectPropComponents";
inline constexpr const char *PropPixelDepth = "OfxImageEffectPropPixelDepth";
inline constexpr const char *PropPreMultiplication = "OfxImageEffectPropPreMultiplication";
inline constexpr const char *ParamPropPageChild = "OfxParamPropPageChild";
inline constexpr const char *ParamPropGroupOpen = "OfxParamPropGroupOpen";
inline constexpr const char *ParamPropEnabled = "OfxParamPropEnabled";
inline constexpr const char *ParamPropParent = "OfxParamPropParent";
inline constexpr const char *ParamPropHint = "OfxParamPropHint";
inline constexpr const char *ParamPropDefault = "OfxParamPropDefault";
inline constexpr const char *ParamPropMin = "OfxParamPropMin";
inline constexpr const char *ParamPropMax = "OfxParamPropMax";
// Range of the slider only; the hard limits are ParamPropMin and ParamPropMax.
inline constexpr const char *ParamPropDisplayMin = "OfxParamPropDisplayMin";
inline constexpr const char *ParamPropDisplayMax = "OfxParamPropDisplayMax";
inline constexpr const char *ParamPropIncrement = "OfxParamPropIncrement";
// One string for each option at successive indices; the parameter's value is the index, so
// reordering options changes the meaning of saved projects.
inline constexpr const char *ParamPropChoiceOption = "OfxParamPropChoiceOption";
inline constexpr const char *PropOverlayInteractV1 = "OfxImageEffectPluginPropOverlayInteractV1";
// Entry point for overlays drawn with the draw suite, whereas V1 names the one for OpenGL
// overlays.
inline constexpr const char *PropOverlayInteractV2 = "OfxImageEffectPluginPropOverlayInteractV2";
inline constexpr const char *PropSupportsOverlays = "OfxImageEffectPropSupportsOverlays";
inline constexpr const char *PropEffectInstance = "OfxPropEffectInstance";
inline constexpr const char *PropProjectPixelAspectRatio =
    "OfxImageEffectPropProjectPixelAspectRatio";
// Names parameters whose changes make the host redraw the overlay.
inline constexpr const char *InteractPropSlaveToParam = "OfxInteractPropSlaveToParam";
// Size of one screen pixel in the overlay's coordinates, x and y. Multiply by it to keep a handle
// the same size on screen at each zoom level.
inline constexpr const char *InteractPropPixelScale = "OfxInteractPropPixelScale";
inline constexpr const char *InteractPropBackgroundColour = "OfxInteractPropBackgroundColour";
inline constexpr const char *InteractPropSuggestedColour = "OfxInteractPropSuggestedColour";
inline constexpr const char *InteractPropPenPosition = "OfxInteractPropPenPosition";
inline constexpr const char *InteractPropPenViewportPosition = "OfxInteractPropPenViewportPosition";
inline constexpr const char *InteractPropPenPressure = "OfxInteractPropPenPressure";
inline constexpr const char *InteractPropBitDepth = "OfxInteractPropBitDepth";
inline constexpr const char *InteractPropHasAlpha = "OfxInteractPropHasAlpha";
inline constexpr const char *InteractPropDrawContext = "OfxInteractPropDrawContext";

// Value strings.
inline constexpr const char *TypeParameter = "OfxTypeParameter";
inline constexpr const char *TypeClip = "OfxTypeClip";
inline constexpr const char *TypeImage = "OfxTypeImage";
inline constexpr const char *TypeImageEffectHost = "OfxTypeImageEffectHost";
inline constexpr const char *TypeImageEffect = "OfxTypeImageEffect";
inline constexpr const char *TypeImageEffectInstance = "OfxTypeImageEffectInstance";
// These three are the values of PropChangeReason. Testing for the plug-in's own edits avoids
// reacting to a change it has just made itself.
inline constexpr const char *ChangeUserEdited = "OfxChangeUserEdited";
inline constexpr const char *ChangePluginEdited = "OfxChangePluginEdited";
inline constexpr const char *ChangeTime = "OfxChangeTime";
inline constexpr const char *ContextFilter = "OfxImageEffectContextFilter";
inline constexpr const char *ContextGeneral = "OfxImageEffectContextGeneral";
inline constexpr const char *ComponentRGBA = "OfxImageComponentRGBA";
inline constexpr const char *ComponentRGB = "OfxImageComponentRGB";
inline constexpr const char *ComponentAlpha = "OfxImageComponentAlpha";
inline constexpr const char *BitDepthByte = "OfxBitDepthByte";
inline constexpr const char *BitDepthShort = "OfxBitDepthShort";
inline constexpr const char *BitDepthHalf = "OfxBitDepthHalf";
inline constexpr const char *BitDepthFloat = "OfxBitDepthFloat";
inline constexpr const char *ImageOpaque = "OfxImageOpaque";
inline constexpr const char *ImagePremultiplied = "OfxImageAlphaPremultiplied";
inline constexpr const char *ImageUnPremultiplied = "OfxImageAlphaUnPremultiplied";
// Fully safe allows simultaneous renders of one instance, instance safe allows one render at a
// time per instance, and unsafe allows one at a time across the instances.
inline constexpr const char *RenderFullySafe = "OfxImageEffectRenderFullySafe";
inline constexpr const char *RenderInstanceSafe = "OfxImageEffectRenderInstanceSafe";
inline constexpr const char *RenderUnsafe = "OfxImageEffectRenderUnsafe";
inline constexpr const char *ParamTypeDouble = "OfxParamTypeDouble";
inline constexpr const char *ParamTypeInteger = "OfxParamTypeInteger";
inline constexpr const char *ParamTypeChoice = "OfxParamTypeChoice";
inline constexpr const char *ParamTypeBoolean = "OfxParamTypeBoolean";
inline constexpr const char *ParamTypePushButton = "OfxParamTypePushButton";
inline constexpr const char *ParamTypeGroup = "OfxParamTypeGroup";
inline constexpr const char *ParamTypePage = "OfxParamTypePage";
inline constexpr const char *FieldNone = "OfxFieldNone";
inline constexpr const char *FieldBoth = "OfxFieldBoth";
inline constexpr const char *FieldLower = "OfxFieldLower";
inline constexpr const char *FieldUpper = "OfxFieldUpper";
inline constexpr const char *MessageError = "OfxMessageError";
inline constexpr const char *MessageWarning = "OfxMessageWarning";
inline constexpr const char *MessageMessage = "OfxMessageMessage";

// Draw-suite primitives and standard colours.
inline constexpr int DrawPrimitiveLines = 0;
inline constexpr int DrawPrimitiveLineStrip = 1;
inline constexpr int DrawPrimitiveLineLoop = 2;
inline constexpr int DrawPrimitiveRectangle = 3;
inline constexpr int DrawPrimitivePolygon = 4;
inline constexpr int DrawPrimitiveEllipse = 5;
inline constexpr int StandardColourOverlayBackground = 0;
inline constexpr int StandardColourOverlayActive = 1;
inline constexpr int StandardColourOverlaySelected = 2;
inline constexpr int StandardColourOverlayDeselected = 3;
inline constexpr int StandardColourOverlayMarqueeFG = 4;
inline constexpr int StandardColourOverlayMarqueeBG = 5;
inline constexpr int StandardColourOverlayText = 6;

} // namespace ofx
