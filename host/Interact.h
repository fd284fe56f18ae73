// Overlay interacts in the in-process host: the interact suite, the draw
// suite of standard version 1.5 (when HostOptions::drawSuite is set), which
// records every primitive the plug-in draws, and one overlay instance of an
// effect instance, driven like a viewer drives it.
#pragma once

#include <string>
#include <vector>

#include "abi/Ofx.h"
#include "host/Host.h"

namespace ofxhost {

// One primitive drawn through the draw suite, with the colour and line width
// set when it was drawn.
struct Drawn {
  int primitive = 0;
  OfxRGBAColourF colour{1, 1, 1, 1};
  float lineWidth = 1;
  std::vector<OfxPointD> points;
};

// The overlay a plug-in declared on its descriptor, created for an effect
// instance: the draw-suite one when the host offers the draw suite and the
// plug-in declared it, else the OpenGL one. Describe and CreateInstance are
// sent on construction (HostError when no overlay is declared or either
// fails), DestroyInstance on destruction.
class Interact {
public:
  explicit Interact(EffectInstance &effect);
  ~Interact();
  Interact(const Interact &) = delete;
  Interact &operator=(const Interact &) = delete;

  OfxInteractHandle handle() { return reinterpret_cast<OfxInteractHandle>(this); }
  static Interact *from(OfxInteractHandle handle); // null unless live
  PropertySet &properties() { return props; }
  bool drawsWithSuite() const { return withSuite; }

  // The actions, with the arguments a viewer gives: the effect instance, the
  // time, the render scale, the pixel scale (also set on the instance), and
  // the pen position or, for a draw through the suite, a draw context.
  OfxStatus draw(double time, OfxPointD pixelScale = {1, 1}, OfxPointD renderScale = {1, 1});
  OfxStatus penDown(double time, OfxPointD pen, OfxPointD pixelScale = {1, 1});
  OfxStatus penMotion(double time, OfxPointD pen, OfxPointD pixelScale = {1, 1});
  OfxStatus penUp(double time, OfxPointD pen, OfxPointD pixelScale = {1, 1});
  OfxStatus loseFocus(double time);

  // What the last draw drew through the draw suite, in order.
  const std::vector<Drawn> &drawn() const { return primitives; }
  int redraws() const { return redrawCount; }

  // For the suites.
  void recordRedraw() { ++redrawCount; }
  void record(Drawn d) { primitives.push_back(std::move(d)); }

private:
  using Entry = OfxStatus (*)(const char *, const void *, OfxPropertySetHandle,
                              OfxPropertySetHandle);
  EffectInstance *effect;
  PropertySet props;
  Entry entry = nullptr;
  bool withSuite = false;
  bool alive = false;
  std::vector<Drawn> primitives;
  int redrawCount = 0;

  OfxStatus pen(const char *action, double time, OfxPointD pen, OfxPointD pixelScale);
  OfxStatus send(const char *action, PropertySet *inArgs);
  void common(PropertySet &in, double time, OfxPointD pixelScale, OfxPointD renderScale);
};

} // namespace ofxhost
