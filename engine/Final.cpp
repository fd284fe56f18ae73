/*
 * Builds the last pass of a render: each working pixel is mixed with the source pixel at the same
 * place, by a matte times the mix amount, or replaced by a debug picture. finalRows picks the
 * output rule, withMatte picks the matte for the selection mode, and rows joins the two into one
 * loop. A Selection, made once per render and shared by the pass, holds the derived numbers the
 * mattes read. Each pixel depends only on its own position, so bands of rows can run in any order
 * and in place.
 */
#include "engine/Final.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "engine/Choices.h"
#include "engine/Hypotenuse.h"
#include "engine/Numeric.h"
#include "engine/Trigonometry.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

// Equal edges give a hard step, which avoids 0 / 0. That can happen although k is at least 1e-5:
// at a large lo, such as 1000, lo - k rounds back to lo in float.
float smoothstep(float a, float b, float v) {
  if (a == b) return v >= b ? 1.0f : 0.0f;
  const float t = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Everything the matte needs, derived from the settings once per render.
struct Selection {
  const Frame &source;
  const MotionField &field;
  const Frame *mask;
  float k;      // softness
  float lo, hi; // luminance or motion range, either way round
  double keyR, keyG, keyB;
  float tolerance;
  double scaleX, scaleY, search;
  double centreX, centreY, halfWidth, halfHeight, cosT, sinT;

  // The range is sorted, so its two settings may come in either order. The lower limits on
  // softness, search and half sizes keep the later divisions away from zero.
  Selection(const Frame &source, const Settings &s, const MotionField &field, const Frame *mask,
            double scaleX, double scaleY)
      : source(source), field(field), mask(mask), k(std::max(float(s.softness), 1e-5f)),
        lo(float(std::min(s.selectLow, s.selectHigh))),
        hi(float(std::max(s.selectLow, s.selectHigh))), keyR(s.keyR), keyG(s.keyG), keyB(s.keyB),
        tolerance(float(s.keyTolerance)), scaleX(scaleX), scaleY(scaleY),
        search(double(std::max(s.motionSearch, 1))), centreX(s.maskCenterX), centreY(s.maskCenterY),
        halfWidth(std::max(s.maskWidth / 2, 1e-4)), halfHeight(std::max(s.maskHeight / 2, 1e-4)) {
    // The angle is negated because shape turns the pixel back into the shape's own axes instead of
    // turning the shape.
    const double theta = -s.maskRotation * std::numbers::pi / 180;
    cosT = maths::cos(theta);
    sinT = maths::sin(theta);
  }

  // Full from lo to hi, with the soft edges outside the range: for 0.2 to 0.6 and k = 0.1, both
  // 0.15 and 0.65 give 0.5.
  float band(float v) const {
    return smoothstep(lo - k, lo, v) * (1.0f - smoothstep(hi, hi + k, v));
  }

  float luminance(const Pixel &p) const { return band(luma(p)); }

  // Root mean square distance from the key over the three unpremultiplied channels, so being off
  // by 1 in all three counts as 1.
  float colour(const Pixel &p) const {
    const double r = unpremultiply(p.r, p.a) - keyR;
    const double g = unpremultiply(p.g, p.a) - keyG;
    const double b = unpremultiply(p.b, p.a) - keyB;
    const float d = float(std::sqrt((r * r + g * g + b * b) / 3));
    return 1.0f - smoothstep(tolerance, tolerance + k, d);
  }

  // Vector length as a share of the search range, also used as a factor, so inside the range
  // faster pixels are selected more strongly. At scale 1 and search 8, the vector (3, 4) gives 5 /
  // 8 = 0.625.
  float motion(std::int32_t x, std::int32_t y) const {
    const Vector v = field.at(x, y);
    const float m = float(std::clamp(maths::hypot(v.x / scaleX, v.y / scaleY) / search, 0.0, 1.0));
    return m * smoothstep(lo - k, lo, m) * (1.0f - smoothstep(hi, hi + k, m));
  }

  float external(std::int32_t x, std::int32_t y) const {
    return mask ? std::clamp(mask->at(x, y).a, 0.0f, 1.0f) : 0.0f;
  }

  // Works on pixel centres in fractions of the frame. q is 1 on the outline and softness is
  // relative to the half size: with half width 0.25, k = 0.2 and no rotation, dx = 0.275 gives q =
  // 1.1 and a matte of 0.5.
  template <bool ellipse> float shape(std::int32_t x, std::int32_t y) const {
    const double dx = (x + 0.5) / source.width - centreX;
    const double dy = (y + 0.5) / source.height - centreY;
    const double u = (cosT * dx - sinT * dy) / halfWidth;
    const double v = (sinT * dx + cosT * dy) / halfHeight;
    const float q = float(ellipse ? maths::hypot(u, v) : std::max(std::fabs(u), std::fabs(v)));
    return 1.0f - smoothstep(1.0f, 1.0f + k, q);
  }
};

// The row loop with the matte of one selection mode and one output rule,
// both chosen before the loop, as a pass over any range of rows of work.
template <class Matte, class Output>
RowPass rows(const Frame &source, bool invert, const Matte &matte, const Output &output) {
  // The source is captured by reference and must outlive the pass.
  return {[&source, invert, matte, output](const Frame &, Frame &work, std::int32_t y0,
                                           std::int32_t y1) {
    const std::int32_t w = work.width;
    for (std::int32_t y = y0; y < y1; ++y) {
      const Pixel *src = source.row(y);
      Pixel *out = work.row(y);
      for (std::int32_t x = 0; x < w; ++x) {
        float m = matte(x, y, src[x]);
        // Must come before the inversion: a NaN matte counts as unselected, so inverting makes it
        // 1.
        if (std::isnan(m)) m = 0.0f;
        if (invert) m = 1.0f - m;
        out[x] = output(x, y, src[x], out[x], m);
      }
    }
  }};
}

// The matte lambdas hold the selection by pointer; the pass shares it.
template <class Output>
RowPass withMatte(const Frame &source, const Settings &s, std::shared_ptr<const Selection> sel,
                  const Output &output) {
  const bool invert = s.invertSelection != 0;
  using In = const Pixel &;
  using Coord = std::int32_t;
  // Stays valid when sel is moved below, since the move hands over ownership and leaves the object
  // where it is.
  const Selection *p = sel.get();
  RowPass pass = [&]() -> RowPass {
    switch (SelectionMode(s.selection)) {
    case SelectionMode::LuminanceRange:
      return rows(
          source, invert, [p](Coord, Coord, In q) { return p->luminance(q); }, output);
    case SelectionMode::ColourDistance:
      return rows(
          source, invert, [p](Coord, Coord, In q) { return p->colour(q); }, output);
    case SelectionMode::MotionAmount:
      return rows(
          source, invert, [p](Coord x, Coord y, In) { return p->motion(x, y); }, output);
    case SelectionMode::ExternalMask:
      return rows(
          source, invert, [p](Coord x, Coord y, In) { return p->external(x, y); }, output);
    case SelectionMode::Ellipse:
      return rows(
          source, invert, [p](Coord x, Coord y, In) { return p->shape<true>(x, y); }, output);
    case SelectionMode::Rectangle:
      return rows(
          source, invert, [p](Coord x, Coord y, In) { return p->shape<false>(x, y); }, output);
    // Any other mode selects the whole frame, or none of it when inverted.
    default:
      return rows(
          source, invert, [](Coord, Coord, In) { return 1.0f; }, output);
    }
  }();
  // The pass keeps the selection alive as long as it lives.
  return {[sel = std::move(sel), run = std::move(pass.run)](const Frame &from, Frame &to,
                                                            std::int32_t y0, std::int32_t y1) {
    run(from, to, y0, y1);
  }};
}

// The motion field as colours: displacement in red and green around mid-grey,
// confidence in blue.
RowPass motionView(const Settings &s, const MotionField &field, double scaleX, double scaleY) {
  // Twice the search range, so a displacement of the full range reaches 0 or 1: at search 8 and
  // scale 1, v.x = 8 gives 8 / 16 + 0.5 = 1.
  const double n = 2.0 * double(std::max(s.motionSearch, 1));
  return {
      [n, &field, scaleX, scaleY](const Frame &, Frame &work, std::int32_t y0, std::int32_t y1) {
        const std::int32_t w = work.width;
        for (std::int32_t y = y0; y < y1; ++y) {
          Pixel *out = work.row(y);
          for (std::int32_t x = 0; x < w; ++x) {
            const Vector v = field.at(x, y);
            out[x] = {float(std::clamp(v.x / (n * scaleX) + 0.5, 0.0, 1.0)),
                      float(std::clamp(v.y / (n * scaleY) + 0.5, 0.0, 1.0)), v.confidence, 1.0f};
          }
        }
      }};
}

// Magnifies differences four times for viewing; 0.25 and above show as full.
float unitAbs4(float v) { return std::clamp(4.0f * std::fabs(v), 0.0f, 1.0f); }

} // namespace

// The settings are read only here, but the returned pass keeps referring to source, field and
// mask.
RowPass finalRows(const Frame &source, const Settings &s, const MotionField &field,
                  const Frame *mask, float mixAmount, double scaleX, double scaleY) {
  using In = const Pixel &;
  using Coord = std::int32_t;
  if (DebugMode(s.debugMode) == DebugMode::MotionField) return motionView(s, field, scaleX, scaleY);
  auto sel = std::make_shared<const Selection>(source, s, field, mask, scaleX, scaleY);
  switch (DebugMode(s.debugMode)) {
  case DebugMode::SelectionMatte:
    return withMatte(source, s, std::move(sel), [](Coord, Coord, In, In, float m) {
      return Pixel{m, m, m, 1.0f};
    });
  case DebugMode::Difference:
    return withMatte(source, s, std::move(sel), [mixAmount](Coord, Coord, In p, In q, float m) {
      const Pixel b = lerp(p, q, m * mixAmount);
      return Pixel{unitAbs4(b.r - p.r), unitAbs4(b.g - p.g), unitAbs4(b.b - p.b), 1.0f};
    });
  default:
    // A pixel with no selection keeps the exact source value.
    return withMatte(source, s, std::move(sel), [mixAmount](Coord, Coord, In p, In q, float m) {
      // A matte of 0.5 at a mix of 0.8 goes 0.4 of the way from source to working pixel.
      const float l = m * mixAmount;
      return l <= 0.0f ? p : lerp(p, q, l);
    });
  }
}

void finalPass(Frame &work, const Frame &source, const Settings &s, const MotionField &field,
               const Frame *mask, float mixAmount, double scaleX, double scaleY,
               const Abort &abort) {
  const RowPass pass = finalRows(source, s, field, mask, mixAmount, scaleX, scaleY);
  // One frame serves as both arguments because the loops ignore the first and read a working pixel
  // only before overwriting it.
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) { pass.run(work, work, y0, y1); });
}

} // namespace zarvik
