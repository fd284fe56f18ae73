// The on-screen handles of the ellipse and rectangle selections: where the
// shape lies in the viewer, which handle the pen is over, what a drag makes
// of the shape, and the strokes that draw it. Pure geometry in the host's
// canonical coordinates; no host call.
#pragma once

#include <array>
#include <vector>

#include "abi/Ofx.h"

namespace zarvik::shell {

// The shape controls: centre, width and height as fractions of the frame's
// sides, rotation in degrees.
struct Shape {
  double centreX = 0.5, centreY = 0.5, width = 0.5, height = 0.5, rotation = 0;
  bool ellipse = true;
};

// Where the frame lies and how large one screen pixel is, both in canonical
// coordinates.
struct Canvas {
  OfxRectD frame{0, 0, 1, 1};
  double pixelX = 1, pixelY = 1;
};

enum class Handle { None, Centre, Right, Left, Top, Bottom, Rotation };

// The canonical point of shape coordinates (u, v): the shape's edge is where
// max(|u|, |v|) (rectangle) or the length of (u, v) (ellipse) is 1. The
// rotation acts on coordinates normalised by the frame's sides, so a rotated
// shape is stretched by the frame's aspect, as the selection matte is.
OfxPointD shapePoint(const Shape &shape, const Canvas &canvas, double u, double v);

// The outline, closed: the rectangle's corners or points around the ellipse.
std::vector<OfxPointD> outline(const Shape &shape, const Canvas &canvas);

OfxPointD handlePosition(const Shape &shape, const Canvas &canvas, Handle handle);

// The handle under the pen, within a few screen pixels; the nearest wins.
Handle handleAt(const Shape &shape, const Canvas &canvas, OfxPointD pen);

// The shape after dragging handle from one pen position to another, with
// every control inside its range.
Shape dragged(const Shape &start, const Canvas &canvas, Handle handle, OfxPointD from,
              OfxPointD to);

// One thing to draw: a draw-suite primitive, its colour and line width in
// screen pixels, and its points.
struct Stroke {
  int primitive = ofx::DrawPrimitiveLineLoop;
  OfxRGBAColourF colour{};
  float lineWidth = 1;
  std::vector<OfxPointD> points;
};

// The outline and the handles, each over a dark shadow one pixel off;
// the highlighted handle is drawn larger and brighter.
std::vector<Stroke> sketch(const Shape &shape, const Canvas &canvas, Handle highlighted);

} // namespace zarvik::shell
