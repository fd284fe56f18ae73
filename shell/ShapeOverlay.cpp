/*
 * Maps a selection shape between its own axes, fractions of the frame and canonical coordinates,
 * and builds drawing, hit testing and dragging on that mapping. shapePoint goes outwards from
 * shape to canvas, while axesOf and angleOf bring a pen position back. Drawing and hit testing
 * both take handle positions from handlePosition, so a handle is grabbed where it is drawn. Handle
 * sizes and grab distances are in screen pixels and are converted through pixelX and pixelY, so
 * they look the same at any zoom. No state is kept between calls.
 */
#include "shell/ShapeOverlay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/Trigonometry.h"

namespace zarvik::shell {
namespace {

// Degrees per radian: multiply to get degrees, divide to get radians.
constexpr double degrees = 180 / std::numbers::pi;
constexpr int ellipseSegments = 64;
constexpr double reach = 7;        // screen pixels around a handle that grab it
constexpr double handleSize = 4;   // half the side of a handle, screen pixels
constexpr double rotationArm = 30; // from the top edge to the rotation handle
constexpr OfxRGBAColourF lineColour{0.85f, 0.85f, 0.85f, 1};
constexpr OfxRGBAColourF hotColour{1.0f, 0.75f, 0.15f, 1};
constexpr OfxRGBAColourF shadowColour{0, 0, 0, 0.6f};

double frameWidth(const Canvas &c) { return c.frame.x2 - c.frame.x1; }
double frameHeight(const Canvas &c) { return c.frame.y2 - c.frame.y1; }

// Canonical point and coordinates normalised by the frame's sides, relative
// to the frame's lower left corner.
OfxPointD normalised(const Canvas &c, OfxPointD p) {
  // The frame must have a width and height other than zero.
  return {(p.x - c.frame.x1) / frameWidth(c), (p.y - c.frame.y1) / frameHeight(c)};
}

OfxPointD canonical(const Canvas &c, double nx, double ny) {
  return {c.frame.x1 + nx * frameWidth(c), c.frame.y1 + ny * frameHeight(c)};
}

// The pen's offset from the centre along the shape's two axes, normalised.
struct Axes {
  double along, across;
};

// Applies the inverse of shapePoint's rotation. With rotation 90, a pen offset of (0, 0.1) gives
// along 0.1 and across 0.
Axes axesOf(const Shape &s, const Canvas &c, OfxPointD p) {
  const OfxPointD n = normalised(c, p);
  const double dx = n.x - s.centreX, dy = n.y - s.centreY;
  const double r = s.rotation / degrees;
  const double cr = maths::cos(r), sr = maths::sin(r);
  return {cr * dx + sr * dy, -sr * dx + cr * dy};
}

// Measured in normalised coordinates, where the rotation acts, so on a frame that is not square it
// differs from the angle seen on screen.
double angleOf(const Shape &s, const Canvas &c, OfxPointD p) {
  const OfxPointD n = normalised(c, p);
  return std::atan2(n.y - s.centreY, n.x - s.centreX) * degrees;
}

// Into [-180, 180]: a turn past either end continues from the other.
double wrapDegrees(double a) {
  // fmod keeps the sign of its dividend, hence the correction below. 190 becomes 370, then 10,
  // then -170; 180 itself comes out as -180.
  a = std::fmod(a + 180, 360);
  if (a < 0) a += 360;
  return a - 180;
}

OfxPointD rotationHandle(const Shape &s, const Canvas &c) {
  const OfxPointD top = shapePoint(s, c, 0, 1);
  const OfxPointD centre = shapePoint(s, c, 0, 0);
  // Along the shape's upward axis, a fixed distance on screen.
  const double sx = (top.x - centre.x) / c.pixelX, sy = (top.y - centre.y) / c.pixelY;
  const double length = std::hypot(sx, sy);
  // Without a usable direction the handle goes straight up; the negated test also catches NaN.
  if (!(length > 0)) return {top.x, top.y + rotationArm * c.pixelY};
  return {top.x + sx / length * rotationArm * c.pixelX,
          top.y + sy / length * rotationArm * c.pixelY};
}

std::vector<OfxPointD> square(const Canvas &c, OfxPointD at, double half) {
  const double hx = half * c.pixelX, hy = half * c.pixelY;
  return {{at.x - hx, at.y - hy},
          {at.x + hx, at.y - hy},
          {at.x + hx, at.y + hy},
          {at.x - hx, at.y + hy}};
}

std::vector<OfxPointD> disc(const Canvas &c, OfxPointD at, double radius) {
  std::vector<OfxPointD> points;
  for (int i = 0; i < 16; ++i) {
    const double t = 2 * std::numbers::pi * i / 16;
    points.push_back(
        {at.x + radius * maths::cos(t) * c.pixelX, at.y + radius * maths::sin(t) * c.pixelY});
  }
  return points;
}

// The strokes in one colour, or the shadow, one pixel right and down.
void addStrokes(std::vector<Stroke> &out, const Shape &s, const Canvas &c, Handle hot,
                bool shadow) {
  // Canonical y grows upwards, so one pixel down is negative.
  const double dx = shadow ? c.pixelX : 0, dy = shadow ? -c.pixelY : 0;
  auto add = [&](int primitive, OfxRGBAColourF colour, float width, std::vector<OfxPointD> points) {
    for (OfxPointD &p : points)
      p = {p.x + dx, p.y + dy};
    out.push_back({primitive, shadow ? shadowColour : colour, width, std::move(points)});
  };
  add(ofx::DrawPrimitiveLineLoop, lineColour, 1.5f, outline(s, c));
  const OfxPointD top = handlePosition(s, c, Handle::Top);
  const OfxPointD turn = handlePosition(s, c, Handle::Rotation);
  add(ofx::DrawPrimitiveLines, hot == Handle::Rotation ? hotColour : lineColour, 1, {top, turn});
  // Later handles paint over earlier ones; handleAt uses the same order to settle ties.
  for (const Handle h : {Handle::Centre, Handle::Right, Handle::Left, Handle::Top, Handle::Bottom,
                         Handle::Rotation}) {
    const bool lit = h == hot;
    const double size = lit ? handleSize + 1.5 : handleSize;
    const OfxPointD at = handlePosition(s, c, h);
    add(ofx::DrawPrimitivePolygon, lit ? hotColour : lineColour, 1,
        h == Handle::Rotation ? disc(c, at, size) : square(c, at, size));
  }
}

} // namespace

OfxPointD shapePoint(const Shape &s, const Canvas &c, double u, double v) {
  // The floor keeps a shape of zero width or height from collapsing, so its top stays apart from
  // its centre and rotationHandle has a direction to follow.
  const double a = u * std::max(s.width / 2, 1e-4), b = v * std::max(s.height / 2, 1e-4);
  const double r = s.rotation / degrees;
  const double cr = maths::cos(r), sr = maths::sin(r);
  return canonical(c, s.centreX + cr * a - sr * b, s.centreY + sr * a + cr * b);
}

std::vector<OfxPointD> outline(const Shape &s, const Canvas &c) {
  if (!s.ellipse)
    return {shapePoint(s, c, -1, -1), shapePoint(s, c, 1, -1), shapePoint(s, c, 1, 1),
            shapePoint(s, c, -1, 1)};
  std::vector<OfxPointD> points;
  points.reserve(ellipseSegments);
  for (int i = 0; i < ellipseSegments; ++i) {
    const double t = 2 * std::numbers::pi * i / ellipseSegments;
    points.push_back(shapePoint(s, c, maths::cos(t), maths::sin(t)));
  }
  return points;
}

OfxPointD handlePosition(const Shape &s, const Canvas &c, Handle handle) {
  switch (handle) {
  case Handle::Right:
    return shapePoint(s, c, 1, 0);
  case Handle::Left:
    return shapePoint(s, c, -1, 0);
  case Handle::Top:
    return shapePoint(s, c, 0, 1);
  case Handle::Bottom:
    return shapePoint(s, c, 0, -1);
  case Handle::Rotation:
    return rotationHandle(s, c);
  default:
    return shapePoint(s, c, 0, 0);
  }
}

Handle handleAt(const Shape &s, const Canvas &c, OfxPointD pen) {
  Handle best = Handle::None;
  // Starting at reach makes it the limit as well: a handle exactly 7 pixels away still counts.
  double nearest = reach;
  // Listed so that the centre, drawn first, loses a tie to what lies on top.
  for (const Handle h : {Handle::Centre, Handle::Right, Handle::Left, Handle::Top, Handle::Bottom,
                         Handle::Rotation}) {
    const OfxPointD at = handlePosition(s, c, h);
    // The larger of the two axis distances makes the grab area a square. A pen 5 pixels right and
    // 6 up is at distance 6.
    const double d =
        std::max(std::fabs(pen.x - at.x) / c.pixelX, std::fabs(pen.y - at.y) / c.pixelY);
    if (d <= nearest) {
      nearest = d;
      best = h;
    }
  }
  return best;
}

// Works from start and the two pen positions alone. If a caller holds start and from fixed through
// a drag, clamping and rounding do not build up, and moving the pen back restores the shape.
Shape dragged(const Shape &start, const Canvas &c, Handle handle, OfxPointD from, OfxPointD to) {
  Shape s = start;
  const Axes a = axesOf(start, c, from), b = axesOf(start, c, to);
  const OfxPointD n0 = normalised(c, from), n1 = normalised(c, to);
  switch (handle) {
  case Handle::Centre:
    s.centreX = std::clamp(start.centreX + (n1.x - n0.x), 0.0, 1.0);
    s.centreY = std::clamp(start.centreY + (n1.y - n0.y), 0.0, 1.0);
    break;
  // The centre stays: the opposite edge moves as far the other way.
  case Handle::Right:
  case Handle::Left: {
    const double side = handle == Handle::Right ? 1 : -1;
    // Doubled because both edges move: with width 0.5, pulling the right handle out by 0.1 gives
    // 0.7. For the left handle outwards is negative, so side flips the sign. Pulling past the
    // centre stops at 0.01 instead of turning the shape inside out.
    s.width = std::clamp(start.width + 2 * side * (b.along - a.along), 0.01, 2.0);
    break;
  }
  case Handle::Top:
  case Handle::Bottom: {
    const double side = handle == Handle::Top ? 1 : -1;
    s.height = std::clamp(start.height + 2 * side * (b.across - a.across), 0.01, 2.0);
    break;
  }
  case Handle::Rotation:
    // The angles jump where atan2 passes 180 degrees, and wrapping removes the jump: from 170 to
    // -170 the difference is -340, which becomes a turn of 20.
    s.rotation = wrapDegrees(start.rotation + angleOf(start, c, to) - angleOf(start, c, from));
    break;
  default:
    break;
  }
  return s;
}

std::vector<Stroke> sketch(const Shape &shape, const Canvas &canvas, Handle highlighted) {
  std::vector<Stroke> strokes;
  // All shadows go first, so none falls on a coloured stroke.
  addStrokes(strokes, shape, canvas, highlighted, true);
  addStrokes(strokes, shape, canvas, highlighted, false);
  return strokes;
}

} // namespace zarvik::shell
