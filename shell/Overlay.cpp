// The overlay's actions: its state per interact instance, the shape read
// from the parameters, pen events that write them, and drawing.
#include "shell/Overlay.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/Choices.h"
#include "shell/ControlWrite.h"
#include "shell/OverlayDraw.h"
#include "shell/Params.h"
#include "shell/ShapeOverlay.h"
#include "shell/Shell.h"

namespace zarvik::shell {
namespace {

constexpr const char *dragLabel = "Edit Zarvik Shape";
constexpr std::array<const char *, 6> shapeControls{"selection", "maskCenterX", "maskCenterY",
                                                    "maskWidth", "maskHeight",  "maskRotation"};

// A drag in progress: the handle, where it started and the shape it makes
// so far. The shape is written only when the pen comes up, in one action: a
// host may close an undo group when any other action returns, and it sends
// each pen event as an action of its own.
struct Drag {
  Handle handle = Handle::None;
  OfxPointD from{};
  Shape start;
  Shape now;
  Canvas canvas;
  double time = 0;
};

// One per interact instance, owned by its instance-data property.
struct OverlayState {
  Handle hovered = Handle::None;
  Drag drag;
};

OfxPropertySetHandle interactProperties(OfxInteractHandle interact) {
  OfxPropertySetHandle set = nullptr;
  require(suites().interacts->interactGetPropertySet(interact, &set));
  return set;
}

OverlayState *stateOf(OfxPropertySetHandle interactProps) {
  void *data = nullptr;
  if (props->propGetPointer(interactProps, ofx::PropInstanceData, 0, &data) != ofx::StatOK)
    return nullptr;
  return static_cast<OverlayState *>(data);
}

OfxImageEffectHandle effectOf(OfxPropertySetHandle interactProps) {
  void *effect = nullptr;
  require(props->propGetPointer(interactProps, ofx::PropEffectInstance, 0, &effect));
  if (!effect) throw Status{ofx::StatErrBadHandle};
  return static_cast<OfxImageEffectHandle>(effect);
}

double valueAt(const Instance &inst, std::size_t row, double time) {
  const OfxParamHandle handle = inst.paramHandles[row];
  if (specs[row].doubleField) {
    double v = 0;
    require(params->paramGetValueAtTime(handle, time, &v));
    return std::clamp(v, specs[row].minimum, specs[row].maximum);
  }
  int v = 0;
  require(params->paramGetValueAtTime(handle, time, &v));
  return double(v);
}

// The shape at time; nothing outside the shape modes or for a value that is
// not a number.
std::optional<Shape> shapeAt(const Instance &inst, double time) {
  const auto mode = SelectionMode(std::int32_t(valueAt(inst, rowOf("selection"), time)));
  if (mode != SelectionMode::Ellipse && mode != SelectionMode::Rectangle) return std::nullopt;
  Shape s;
  s.ellipse = mode == SelectionMode::Ellipse;
  s.centreX = valueAt(inst, rowOf("maskCenterX"), time);
  s.centreY = valueAt(inst, rowOf("maskCenterY"), time);
  s.width = valueAt(inst, rowOf("maskWidth"), time);
  s.height = valueAt(inst, rowOf("maskHeight"), time);
  s.rotation = valueAt(inst, rowOf("maskRotation"), time);
  for (const double v : {s.centreX, s.centreY, s.width, s.height, s.rotation})
    if (std::isnan(v)) return std::nullopt;
  return s;
}

bool positive(const double (&v)[2]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && v[0] > 0 && v[1] > 0;
}

// One screen pixel in canonical coordinates: the host's pixel scale, else
// one image pixel (the project's pixel aspect wide) as at a zoom of one.
void pixelSize(Canvas &canvas, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
               OfxPropertySetHandle interactProps) {
  double scale[2] = {0, 0};
  for (OfxPropertySetHandle set : {inArgs, interactProps}) {
    if (set && props->propGetDoubleN(set, ofx::InteractPropPixelScale, 2, scale) == ofx::StatOK &&
        positive(scale)) {
      canvas.pixelX = scale[0];
      canvas.pixelY = scale[1];
      return;
    }
  }
  double aspect = 1;
  props->propGetDouble(properties(effect), ofx::PropProjectPixelAspectRatio, 0, &aspect);
  canvas.pixelX = std::isfinite(aspect) && aspect > 0 ? aspect : 1;
  canvas.pixelY = 1;
}

// Where the source frame lies at time, the frame the selection is measured on.
std::optional<Canvas> canvasAt(const Instance &inst, OfxImageEffectHandle effect, double time,
                               OfxPropertySetHandle inArgs, OfxPropertySetHandle interactProps) {
  if (!effects->clipGetRegionOfDefinition) return std::nullopt;
  Canvas canvas;
  OfxRectD &f = canvas.frame;
  if (effects->clipGetRegionOfDefinition(inst.sourceClip, time, &f) != ofx::StatOK)
    return std::nullopt;
  if (!std::isfinite(f.x1) || !std::isfinite(f.y1) || !std::isfinite(f.x2) ||
      !std::isfinite(f.y2) || !(f.x2 > f.x1) || !(f.y2 > f.y1))
    return std::nullopt;
  pixelSize(canvas, effect, inArgs, interactProps);
  return canvas;
}

double readTime(OfxPropertySetHandle inArgs) {
  double time = 0;
  require(props->propGetDouble(inArgs, ofx::PropTime, 0, &time));
  if (!std::isfinite(time)) throw Status{ofx::StatErrValue};
  return time;
}

OfxPointD readPen(OfxPropertySetHandle inArgs) {
  double pen[2] = {0, 0};
  require(props->propGetDoubleN(inArgs, ofx::InteractPropPenPosition, 2, pen));
  if (!std::isfinite(pen[0]) || !std::isfinite(pen[1])) throw Status{ofx::StatErrValue};
  return {pen[0], pen[1]};
}

// A key at time where the control is animated, else its value.
void write(const Instance &inst, const char *name, double value, double time) {
  writeControl(inst, rowOf(name), value, time);
}

void writeShape(const Instance &inst, const Shape &was, const Shape &now, double time) {
  if (now.centreX != was.centreX) write(inst, "maskCenterX", now.centreX, time);
  if (now.centreY != was.centreY) write(inst, "maskCenterY", now.centreY, time);
  if (now.width != was.width) write(inst, "maskWidth", now.width, time);
  if (now.height != was.height) write(inst, "maskHeight", now.height, time);
  if (now.rotation != was.rotation) write(inst, "maskRotation", now.rotation, time);
}

void redraw(OfxInteractHandle interact) {
  if (suites().interacts->interactRedraw) suites().interacts->interactRedraw(interact);
}

// Drops a drag that never saw its release; nothing of it was written.
void endDrag(OverlayState &state) { state.drag = Drag{}; }

// Writes the shape a finished drag made, as one undo group where the host
// has them; only the controls that differ from their values now.
void commit(const Drag &d, const Shape &target, OfxImageEffectHandle effect) {
  const Instance &inst = instance(effect);
  const std::optional<Shape> current = shapeAt(inst, d.time);
  if (!current) return;
  OfxParamSetHandle set = nullptr;
  require(effects->getParamSet(effect, &set));
  // Without undo groups each control is its own edit.
  const bool grouped = params->paramEditBegin && params->paramEditEnd &&
                       params->paramEditBegin(set, dragLabel) == ofx::StatOK;
  try {
    writeShape(inst, *current, target, d.time);
  } catch (...) {
    if (grouped) params->paramEditEnd(set); // the write's own failure is the one reported
    throw;
  }
  if (grouped) require(params->paramEditEnd(set));
}

OfxStatus penDown(OverlayState &state, OfxInteractHandle interact, OfxImageEffectHandle effect,
                  OfxPropertySetHandle inArgs, OfxPropertySetHandle interactProps) {
  if (state.drag.handle != Handle::None) endDrag(state); // a release the host never sent
  if (!params->paramSetValue) return ofx::StatReplyDefault;
  const double time = readTime(inArgs);
  const Instance &inst = instance(effect);
  const std::optional<Shape> shape = shapeAt(inst, time);
  if (!shape) return ofx::StatReplyDefault;
  const std::optional<Canvas> canvas = canvasAt(inst, effect, time, inArgs, interactProps);
  if (!canvas) return ofx::StatReplyDefault;
  const OfxPointD pen = readPen(inArgs);
  const Handle handle = handleAt(*shape, *canvas, pen);
  if (handle == Handle::None) return ofx::StatReplyDefault;
  state.drag = Drag{handle, pen, *shape, *shape, *canvas, time};
  redraw(interact);
  return ofx::StatOK;
}

// The shape with the dragged handle at the pen.
Shape follow(const Drag &d, OfxPropertySetHandle inArgs) {
  return dragged(d.start, d.canvas, d.handle, d.from, readPen(inArgs));
}

OfxStatus penMotion(OverlayState &state, OfxInteractHandle interact, OfxImageEffectHandle effect,
                    OfxPropertySetHandle inArgs, OfxPropertySetHandle interactProps) {
  if (state.drag.handle != Handle::None) {
    state.drag.now = follow(state.drag, inArgs);
    redraw(interact);
    return ofx::StatOK;
  }
  const double time = readTime(inArgs);
  const Instance &inst = instance(effect);
  Handle hovered = Handle::None;
  if (const std::optional<Shape> shape = shapeAt(inst, time))
    if (const std::optional<Canvas> canvas = canvasAt(inst, effect, time, inArgs, interactProps))
      hovered = handleAt(*shape, *canvas, readPen(inArgs));
  if (hovered != state.hovered) {
    state.hovered = hovered;
    redraw(interact);
  }
  return ofx::StatReplyDefault; // hovering leaves the event to the host
}

OfxStatus penUp(OverlayState &state, OfxInteractHandle interact, OfxImageEffectHandle effect,
                OfxPropertySetHandle inArgs) {
  if (state.drag.handle == Handle::None) return ofx::StatReplyDefault;
  const Drag d = std::exchange(state.drag, Drag{});
  commit(d, follow(d, inArgs), effect);
  redraw(interact);
  return ofx::StatOK;
}

enum class Backend { OpenGl, DrawSuite };

OfxStatus draw(const OverlayState &state, Backend backend, OfxImageEffectHandle effect,
               OfxPropertySetHandle inArgs, OfxPropertySetHandle interactProps) {
  const double time = readTime(inArgs);
  const Instance &inst = instance(effect);
  const std::optional<Shape> shape = shapeAt(inst, time);
  if (!shape) return ofx::StatOK; // nothing to show outside the shape modes
  const std::optional<Canvas> canvas = canvasAt(inst, effect, time, inArgs, interactProps);
  if (!canvas) return ofx::StatOK;
  const bool dragging = state.drag.handle != Handle::None;
  const Handle lit = dragging ? state.drag.handle : state.hovered;
  // A drag shows the shape it will write, in the mode selected now.
  Shape shown = dragging ? state.drag.now : *shape;
  shown.ellipse = shape->ellipse;
  const std::vector<Stroke> strokes = sketch(shown, *canvas, lit);
  if (backend == Backend::OpenGl) {
    drawWithOpenGl(strokes);
    return ofx::StatOK;
  }
  void *context = nullptr;
  if (!suites().draws ||
      props->propGetPointer(inArgs, ofx::InteractPropDrawContext, 0, &context) != ofx::StatOK ||
      !context)
    return ofx::StatErrMissingHostFeature;
  drawWithSuite(*suites().draws, static_cast<OfxDrawContextHandle>(context), strokes);
  return ofx::StatOK;
}

void create(OfxPropertySetHandle interactProps) {
  auto state = std::make_unique<OverlayState>();
  require(props->propSetPointer(interactProps, ofx::PropInstanceData, 0, state.get()));
  state.release(); // the interact's property owns it now
  // Redrawn when the shape changes; a host that does not know this redraws
  // on its own terms.
  for (std::size_t i = 0; i < shapeControls.size(); ++i)
    props->propSetString(interactProps, ofx::InteractPropSlaveToParam, int(i), shapeControls[i]);
}

void destroy(OfxPropertySetHandle interactProps) {
  OverlayState *state = stateOf(interactProps);
  if (!state) return;
  endDrag(*state);
  require(props->propSetPointer(interactProps, ofx::PropInstanceData, 0, nullptr));
  delete state;
}

OfxStatus dispatch(Backend backend, std::string_view action, OfxInteractHandle interact,
                   OfxPropertySetHandle inArgs) {
  if (action == ofx::ActionDescribe) return ofx::StatOK;
  const OfxPropertySetHandle interactProps = interactProperties(interact);
  if (action == ofx::ActionCreateInstance) {
    create(interactProps);
    return ofx::StatOK;
  }
  if (action == ofx::ActionDestroyInstance) {
    destroy(interactProps);
    return ofx::StatOK;
  }
  OverlayState *state = stateOf(interactProps);
  if (!state) return ofx::StatErrBadHandle;
  if (action == ofx::InteractActionLoseFocus) {
    // No more pen events come: a drag is dropped and no handle stays lit.
    const bool lit = state->drag.handle != Handle::None || state->hovered != Handle::None;
    endDrag(*state);
    state->hovered = Handle::None;
    if (lit) redraw(interact);
    return ofx::StatReplyDefault;
  }
  const bool known = action == ofx::InteractActionDraw || action == ofx::InteractActionPenDown ||
                     action == ofx::InteractActionPenMotion || action == ofx::InteractActionPenUp;
  if (!known || !inArgs) return ofx::StatReplyDefault;
  const OfxImageEffectHandle effect = effectOf(interactProps);
  if (action == ofx::InteractActionDraw)
    return draw(*state, backend, effect, inArgs, interactProps);
  if (action == ofx::InteractActionPenDown)
    return penDown(*state, interact, effect, inArgs, interactProps);
  if (action == ofx::InteractActionPenMotion)
    return penMotion(*state, interact, effect, inArgs, interactProps);
  return penUp(*state, interact, effect, inArgs);
}

template <Backend backend>
OfxStatus overlayEntry(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle) {
  if (!action) return ofx::StatErrValue;
  const HostSuites *set = loadedSuites();
  if (!set || !set->interacts || !set->interacts->interactGetPropertySet)
    return ofx::StatErrMissingHostFeature;
  const ActionSuites bound(*set);
  auto interact = static_cast<OfxInteractHandle>(const_cast<void *>(handle));
  try {
    return dispatch(backend, action, interact, inArgs);
  } catch (const Status &failure) {
    return failure.code;
  } catch (const std::bad_alloc &) {
    return ofx::StatErrMemory;
  } catch (...) {
    return ofx::StatFailed;
  }
}

using Entry = OfxStatus (*)(const char *, const void *, OfxPropertySetHandle, OfxPropertySetHandle);

} // namespace

void declareOverlays(OfxPropertySetHandle descriptor) {
  const HostSuites &set = suites();
  if (!set.overlays || !set.interacts || !set.interacts->interactGetPropertySet) return;
  // A refusal costs the handles only, never the plug-in's description.
  const Entry openGl = overlayEntry<Backend::OpenGl>;
  props->propSetPointer(descriptor, ofx::PropOverlayInteractV1, 0, std::bit_cast<void *>(openGl));
  if (!set.draws) return;
  const Entry drawSuite = overlayEntry<Backend::DrawSuite>;
  props->propSetPointer(descriptor, ofx::PropOverlayInteractV2, 0,
                        std::bit_cast<void *>(drawSuite));
}

} // namespace zarvik::shell
