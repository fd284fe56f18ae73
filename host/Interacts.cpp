// The interact and draw suites, and overlay instances.
#include <cstring>

#include "host/Interact.h"
#include "host/Registry.h"
#include "host/Suites.h"

namespace ofxhost {

using detail::Kind;

namespace {

// The draw context a draw through the suite hands out: the colour and line
// width set so far, and where the primitives go.
struct DrawContext {
  Interact *interact;
  OfxRGBAColourF colour{1, 1, 1, 1};
  float lineWidth = 1;
};

// A context is live only while Interact::draw() is sending the action, so a handle the plug-in
// keeps beyond that gives null here and a bad-handle status from the suite.
DrawContext *contextOf(OfxDrawContextHandle handle) {
  return detail::live(handle, Kind::DrawContext) ? reinterpret_cast<DrawContext *>(handle)
                                                 : nullptr;
}

OfxStatus interactSwapBuffers(OfxInteractHandle handle) {
  return Interact::from(handle) ? ofx::StatOK : ofx::StatErrBadHandle;
}

// Adds to a count that redraws() reports and draws nothing; the viewer side has to call
// Interact::draw() itself.
OfxStatus interactRedraw(OfxInteractHandle handle) {
  Interact *i = Interact::from(handle);
  if (!i) return ofx::StatErrBadHandle;
  i->recordRedraw();
  return ofx::StatOK;
}

OfxStatus interactGetPropertySet(OfxInteractHandle handle, OfxPropertySetHandle *props) {
  Interact *i = Interact::from(handle);
  if (!i) return ofx::StatErrBadHandle;
  if (!props) return ofx::StatErrValue;
  *props = i->properties().handle();
  return ofx::StatOK;
}

// The standard colours as a viewer might choose them.
OfxStatus getColour(OfxDrawContextHandle handle, int standard, OfxRGBAColourF *colour) {
  if (!contextOf(handle)) return ofx::StatErrBadHandle;
  if (!colour || standard < 0 || standard > ofx::StandardColourOverlayText)
    return ofx::StatErrValue;
  const float grey = standard == ofx::StandardColourOverlayBackground ? 0.0f : 0.8f;
  *colour = {grey, grey, grey, 1};
  return ofx::StatOK;
}

OfxStatus setColour(OfxDrawContextHandle handle, const OfxRGBAColourF *colour) {
  DrawContext *c = contextOf(handle);
  if (!c) return ofx::StatErrBadHandle;
  if (!colour) return ofx::StatErrValue;
  c->colour = *colour;
  return ofx::StatOK;
}

OfxStatus setLineWidth(OfxDrawContextHandle handle, float width) {
  DrawContext *c = contextOf(handle);
  if (!c) return ofx::StatErrBadHandle;
  // Negated so that NaN is refused along with negative widths; 0 passes.
  if (!(width >= 0)) return ofx::StatErrValue;
  c->lineWidth = width;
  return ofx::StatOK;
}

OfxStatus setLineStipple(OfxDrawContextHandle handle, int pattern) {
  if (!contextOf(handle)) return ofx::StatErrBadHandle;
  return pattern >= 0 && pattern <= 4 ? ofx::StatOK : ofx::StatErrValue;
}

// Rectangles and ellipses take exactly two points, the other primitives any
// number the primitive can use.
OfxStatus draw(OfxDrawContextHandle handle, int primitive, const OfxPointD *points, int count) {
  DrawContext *c = contextOf(handle);
  if (!c) return ofx::StatErrBadHandle;
  // A range check, which relies on the primitive constants running without gaps from lines to
  // ellipse. A null array is accepted with a count of 0.
  if (primitive < ofx::DrawPrimitiveLines || primitive > ofx::DrawPrimitiveEllipse || count < 0 ||
      (count > 0 && !points))
    return ofx::StatErrValue;
  const bool corners =
      primitive == ofx::DrawPrimitiveRectangle || primitive == ofx::DrawPrimitiveEllipse;
  // Lines use their points in pairs: 4 points make two segments, while 3 are refused, as is a
  // rectangle with 3.
  if ((corners && count != 2) || (primitive == ofx::DrawPrimitiveLines && count % 2 != 0))
    return ofx::StatErrValue;
  // Copies the points and the current colour and width, so later changes by the plug-in do not
  // alter what was recorded.
  c->interact->record({primitive, c->colour, c->lineWidth, {points, points + count}});
  return ofx::StatOK;
}

OfxStatus drawText(OfxDrawContextHandle handle, const char *text, const OfxPointD *position, int) {
  if (!contextOf(handle)) return ofx::StatErrBadHandle;
  return text && position ? ofx::StatOK : ofx::StatErrValue;
}

} // namespace

// The initialisers are matched by position. The first two functions have the same signature, so
// swapping them would still compile.
OfxInteractSuiteV1 detail::interactSuite() {
  return {interactSwapBuffers, interactRedraw, interactGetPropertySet};
}

OfxDrawSuiteV1 detail::drawSuite() {
  return {getColour, setColour, setLineWidth, setLineStipple, draw, drawText};
}

// Picks the overlay's entry point, fills in the instance properties and sends the two start-up
// actions. Registration comes first because the plug-in may pass the handle back to the suites
// during those actions. A constructor that throws gets no destructor call, so both failure paths
// untrack by hand.
Interact::Interact(EffectInstance &e) : effect(&e), props(e.plugin().host()) {
  detail::track(this, Kind::Interact);
  Host &host = e.plugin().host();
  const PropertySet &described = e.descriptor().properties();
  auto declared = [&](const char *name) -> Entry {
    if (described.type(name) != PropType::Pointer) return nullptr;
    void *p = described.getPointer(name);
    Entry f = nullptr;
    // Copies the bits because C++ does not guarantee a cast from an object pointer to a function
    // pointer. A null pointer in the property counts as no declaration.
    std::memcpy(&f, &p, sizeof f);
    return f;
  };
  // Without the draw suite the second version is not even looked up, so entry stays null and the
  // first version is tried.
  if (host.drawSuite() && (entry = declared(ofx::PropOverlayInteractV2))) withSuite = true;
  if (!entry) entry = declared(ofx::PropOverlayInteractV1);
  if (!entry) {
    detail::untrack(this, Kind::Interact);
    throw HostError("the plug-in declares no overlay", ofx::StatErrUnknown);
  }
  props.setPointer(ofx::PropEffectInstance, e.effect().handle());
  props.setPointer(ofx::PropInstanceData, nullptr);
  props.setDoubles(ofx::InteractPropPixelScale, {1, 1});
  props.setDoubles(ofx::InteractPropBackgroundColour, {0, 0, 0});
  props.setDoubles(ofx::InteractPropSuggestedColour, {1, 1, 1});
  props.setInt(ofx::InteractPropBitDepth, 8);
  props.setInt(ofx::InteractPropHasAlpha, 0);
  props.setStrings(ofx::InteractPropSlaveToParam, {});
  OfxStatus st = send(ofx::ActionDescribe, nullptr);
  // Creation is sent only after a description that returned StatOK; another status from either
  // action ends in the throw below.
  if (st == ofx::StatOK) st = send(ofx::ActionCreateInstance, nullptr);
  if (st != ofx::StatOK) {
    detail::untrack(this, Kind::Interact);
    throw HostError("the overlay failed to start with status " + std::to_string(st), st);
  }
  alive = true;
}

// The handle stays registered while the destroy action runs, since the plug-in may still use the
// suites there.
Interact::~Interact() {
  if (alive) send(ofx::ActionDestroyInstance, nullptr);
  detail::untrack(this, Kind::Interact);
}

Interact *Interact::from(OfxInteractHandle handle) {
  return detail::live(handle, Kind::Interact) ? reinterpret_cast<Interact *>(handle) : nullptr;
}

OfxStatus Interact::send(const char *action, PropertySet *inArgs) {
  return entry(action, handle(), inArgs ? inArgs->handle() : nullptr, nullptr);
}

void Interact::common(PropertySet &in, double time, OfxPointD pixelScale, OfxPointD renderScale) {
  // The pixel scale goes on the instance as well as into the arguments, so the plug-in finds the
  // same value in both places.
  props.setDoubles(ofx::InteractPropPixelScale, {pixelScale.x, pixelScale.y});
  in.setPointer(ofx::PropEffectInstance, effect->effect().handle());
  in.setDouble(ofx::PropTime, time);
  in.setDoubles(ofx::PropRenderScale, {renderScale.x, renderScale.y});
  in.setDoubles(ofx::InteractPropPixelScale, {pixelScale.x, pixelScale.y});
}

OfxStatus Interact::draw(double time, OfxPointD pixelScale, OfxPointD renderScale) {
  PropertySet in(effect->plugin().host());
  common(in, time, pixelScale, renderScale);
  in.setDoubles(ofx::InteractPropBackgroundColour, {0, 0, 0});
  // Cleared before either path, so after a draw without the suite drawn() is empty and not left
  // over from an earlier one.
  primitives.clear();
  if (!withSuite) return send(ofx::InteractActionDraw, &in);
  DrawContext context{this};
  detail::track(&context, Kind::DrawContext);
  in.setPointer(ofx::InteractPropDrawContext, &context);
  const OfxStatus st = send(ofx::InteractActionDraw, &in);
  // Must come before the return: the context lives on the stack, and its address could be reused
  // while still registered as live.
  detail::untrack(&context, Kind::DrawContext);
  return st;
}

OfxStatus Interact::pen(const char *action, double time, OfxPointD pen, OfxPointD pixelScale) {
  PropertySet in(effect->plugin().host());
  common(in, time, pixelScale, {1, 1});
  in.setDoubles(ofx::InteractPropPenPosition, {pen.x, pen.y});
  // The viewport position is the pen position cut toward zero, with no pixel scale applied: 12.7,
  // -3.2 gives 12, -3.
  in.setInts(ofx::InteractPropPenViewportPosition, {int(pen.x), int(pen.y)});
  in.setDouble(ofx::InteractPropPenPressure, 1);
  return send(action, &in);
}

OfxStatus Interact::penDown(double time, OfxPointD p, OfxPointD pixelScale) {
  return pen(ofx::InteractActionPenDown, time, p, pixelScale);
}

OfxStatus Interact::penMotion(double time, OfxPointD p, OfxPointD pixelScale) {
  return pen(ofx::InteractActionPenMotion, time, p, pixelScale);
}

OfxStatus Interact::penUp(double time, OfxPointD p, OfxPointD pixelScale) {
  return pen(ofx::InteractActionPenUp, time, p, pixelScale);
}

OfxStatus Interact::loseFocus(double time) {
  PropertySet in(effect->plugin().host());
  // Also puts the instance's pixel scale back to 1, replacing the one from the last action.
  common(in, time, {1, 1}, {1, 1});
  return send(ofx::InteractActionLoseFocus, &in);
}

} // namespace ofxhost
