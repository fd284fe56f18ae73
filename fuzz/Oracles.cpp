/*
 * Judges a plug-in action after it has run: its status against a table for that action, and a
 * render's bytes against a guard value outside the written region and recomputed source pixels
 * inside it. The pixel checks share one path: layout reduces an image format to component width
 * and alpha convention, component reads stored bytes as float, and store writes them back. The
 * region checks index pixels without testing bounds, so the region has to come from writtenRegion
 * or lie within the image. No state is kept between calls; results are returned, and only fail
 * ends the process.
 */
#include "fuzz/Oracles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace fuzz {

using namespace ofxhost;

void fail(const char *what, long detail) {
  // stderr is unbuffered, so the message is out before abort, which need not flush open streams.
  std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, detail);
  std::abort();
}

namespace {

bool among(OfxStatus s, std::initializer_list<OfxStatus> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The statuses an action answers on its own, with a host that serves every
// call.
bool ownStatus(Action action, OfxStatus s) {
  switch (action) {
  case Action::Load:
    return among(s, {0, 4});
  case Action::Create:
  case Action::ClipPreferences:
  case Action::Destroy:
  case Action::Unload:
    return s == 0;
  case Action::Render: // no image (1), a refused layout (7), a non-finite value (11)
    return among(s, {0, 1, 7, 11});
  case Action::IsIdentity:
    return among(s, {0, 11, 14});
  case Action::FramesNeeded: // 1: a non-finite time, which has no plan
    return among(s, {0, 1, 11});
  case Action::InstanceChanged: // 1: a look index outside the library
    return among(s, {0, 1, 4, 11, 14});
  case Action::Unhandled:
    return s == 14;
  case Action::NullAction:
    return s == 11;
  }
  return false;
}

} // namespace

bool allowed(Action action, OfxStatus s, const std::vector<OfxStatus> &injected) {
  if (ownStatus(action, s)) return true;
  // Actions that call the host pass a failing call's status on unchanged.
  const bool callsHost = action != Action::Unhandled && action != Action::NullAction &&
                         action != Action::Unload && action != Action::Load;
  // Injected statuses only widen the table. For Render, status 4 is not its own, so it passes only
  // when injected holds 4; for Load, injected is not consulted.
  return callsHost && std::find(injected.begin(), injected.end(), s) != injected.end();
}

Region writtenRegion(const OfxRectI &w, const OfxRectI &b) {
  // Disjoint rectangles give a reversed region: a window of 0 to 10 against bounds of 20 to 30
  // yields x0 = 20 and x1 = 10, which empty() reports and the row and column loops skip.
  return {std::max(w.x1, b.x1), std::max(w.y1, b.y1), std::min(w.x2, b.x2), std::min(w.y2, b.y2)};
}

long touchedOutside(const Image &output, const Region &region, unsigned char guard) {
  // A copy with the region's bytes set to the guard must hold nothing else.
  std::vector<unsigned char> bytes = output.memory();
  // pixel() points into the output, not into the copy, so offsets are measured from the output's
  // own memory and then applied to the copy.
  const unsigned char *base = output.memory().data();
  // A reversed region must not get here: its negative width would turn into a huge byte count for
  // memset.
  if (!region.empty())
    for (int y = region.y0; y < region.y1; ++y)
      std::memset(bytes.data() + (output.pixel(region.x0, y) - base), guard,
                  std::size_t(region.x1 - region.x0) * std::size_t(output.pixelBytes()));
  const auto at =
      std::find_if(bytes.begin(), bytes.end(), [&](unsigned char b) { return b != guard; });
  return at == bytes.end() ? -1 : long(at - bytes.begin());
}

// The pixel size is taken from a alone, so both images need the same format. An empty region
// counts as equal.
bool sameInside(const Image &a, const Image &b, const Region &region) {
  for (int y = region.y0; y < region.y1; ++y)
    for (int x = region.x0; x < region.x1; ++x)
      if (std::memcmp(a.pixel(x, y), b.pixel(x, y), std::size_t(a.pixelBytes())) != 0) return false;
  return true;
}

namespace {

bool inside(const OfxRectI &b, int x, int y) {
  return x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2;
}

struct Layout {
  int bytes; // per component; 0 for depths the plug-in refuses
  bool unpremultiplied;
  bool opaque;
};

Layout layout(const ImageFormat &f) {
  const int bytes = f.depth == Depth::Float   ? 4
                    : f.depth == Depth::Short ? 2
                    : f.depth == Depth::Byte  ? 1
                                              : 0;
  return {bytes, f.premultiplication == ofx::ImageUnPremultiplied,
          f.premultiplication == ofx::ImageOpaque};
}

// Integer depths are scaled so that their maximum becomes 1. Floats pass through as stored and may
// be negative, above 1 or not finite. memcpy is used because p need not be aligned for the wider
// types.
float component(const unsigned char *p, int bytes) {
  if (bytes == 4) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (bytes == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return float(v) / 65535.0f;
  }
  return float(*p) / 255.0f;
}

void store(float v, int bytes, unsigned char *out) {
  if (bytes == 4) {
    std::memcpy(out, &v, 4);
    return;
  }
  // Converting NaN or an out-of-range value to an integer is undefined, so this comes before the
  // rounding. Positive infinity becomes 0 here, not 1. Halves round up: 0.5 as a byte is 127.5,
  // stored as 128.
  if (!std::isfinite(v) || v < 0) v = 0;
  if (v > 1) v = 1;
  if (bytes == 2) {
    const auto q = std::uint16_t(std::round(v * 65535.0f));
    std::memcpy(out, &q, 2);
  } else {
    *out = std::uint8_t(std::round(v * 255.0f));
  }
}

} // namespace

bool copiesSource(const ImageFormat &source, const ImageFormat &output) {
  const Layout in = layout(source), out = layout(output);
  return in.bytes == out.bytes && in.unpremultiplied == out.unpremultiplied &&
         in.opaque == out.opaque;
}

std::size_t sourcePixel(const Image &source, const Image &output, int x, int y, bool copied,
                        unsigned char bytes[16]) {
  const Layout in = layout(source.format()), out = layout(output.format());
  const auto size = std::size_t(4 * out.bytes);
  const bool covered = inside(source.bounds(), x, y);
  // The raw copy uses the output's pixel size, so copied may be true only for formats that
  // copiesSource accepts.
  if (covered && copied) {
    std::memcpy(bytes, source.pixel(x, y), size);
    return size;
  }
  float p[4] = {0, 0, 0, 0}; // premultiplied, as the engine holds it
  if (covered) {
    for (int c = 0; c < 4; ++c)
      p[c] = component(source.pixel(x, y) + c * in.bytes, in.bytes);
    // Alpha has to be settled before the colours are multiplied by it.
    if (in.opaque) p[3] = 1.0f;
    if (in.unpremultiplied)
      for (int c = 0; c < 3; ++c)
        p[c] *= p[3];
  }
  // Undoes the premultiplication. A byte source of colour 200 and alpha 128 is held as 0.784 ×
  // 0.502 = 0.394 and divides back to 0.784, which is 51400 in a 16-bit output. Near-zero alpha
  // gives colour 0 instead of a division by almost nothing.
  if (out.unpremultiplied)
    for (int c = 0; c < 3; ++c)
      p[c] = p[3] > 0.000001f ? p[c] / p[3] : 0.0f;
  // Comes after the division, which needs the real alpha. Outside the source an opaque output
  // therefore expects black with alpha 1, not four zeros.
  if (out.opaque) p[3] = 1.0f;
  for (int c = 0; c < 4; ++c)
    store(p[c], out.bytes, bytes + c * out.bytes);
  return size;
}

int outsideExtent(const Image &source, const Image &output, const Region &region) {
  const Layout out = layout(output.format());
  const auto size = std::size_t(4 * out.bytes);
  for (int y = region.y0; y < region.y1; ++y)
    for (int x = region.x0; x < region.x1; ++x) {
      const unsigned char *p = output.pixel(x, y);
      if (inside(source.bounds(), x, y)) {
        if (out.opaque) continue;
        const unsigned char *a = p + 3 * out.bytes;
        if (std::all_of(a, a + out.bytes, [](unsigned char b) { return b == 0; })) return y;
        // Negative zero, negative values and NaN have bytes that are not all 0, so float alpha
        // needs this second test; the negated comparison also catches NaN.
        if (out.bytes == 4 && !(component(a, 4) > 0)) return y;
      } else {
        unsigned char blank[16];
        sourcePixel(source, output, x, y, false, blank);
        if (std::memcmp(p, blank, size) != 0) return y;
      }
    }
  // Rows can be negative, so -1 could be a real answer and cannot mean "none".
  return INT_MIN;
}

namespace {

// The mask's alpha at a canvas pixel, as the render reads it; 0 outside.
float maskAlpha(const Image &mask, int x, int y) {
  if (!inside(mask.bounds(), x, y)) return 0;
  const Layout m = layout(mask.format());
  // An alpha-only mask holds its single component at the start of the pixel; otherwise alpha is
  // the fourth component.
  if (mask.format().components == Components::Alpha) return component(mask.pixel(x, y), m.bytes);
  return m.opaque ? 1.0f : component(mask.pixel(x, y) + 3 * m.bytes, m.bytes);
}

// The shape's distance measure Q (1 on its edge) at frame pixel (c, r).
double shapeMeasure(const Selection &s, bool ellipse, int c, int r, int w, int h) {
  const double theta = -s.rotation * 3.14159265358979323846 / 180;
  // Offsets are fractions of the frame, taken at the pixel centre, and are turned into the shape's
  // own axes before being divided by its half size. With width 0.5, centre 0.5 and no rotation,
  // column 99 of 100 gives dx = 0.495 and u = 1.98, well outside. The lower limit of 1e-4 keeps a
  // zero size from dividing by zero.
  const double dx = (c + 0.5) / w - s.centreX, dy = (r + 0.5) / h - s.centreY;
  const double u = (std::cos(theta) * dx - std::sin(theta) * dy) / std::max(s.width / 2, 1e-4);
  const double v = (std::sin(theta) * dx + std::cos(theta) * dy) / std::max(s.height / 2, 1e-4);
  return ellipse ? std::hypot(u, v) : std::max(std::fabs(u), std::fabs(v));
}

} // namespace

bool unselected(const Selection &s, const Image &source, int x, int y) {
  const OfxRectI &b = source.bounds();
  if (!inside(b, x, y)) return false;
  if (s.mode < 1 || s.mode > 6) return s.invert; // the entire image
  if (s.mode == 4) {
    const float a = s.mask ? std::clamp(maskAlpha(*s.mask, x, y), 0.0f, 1.0f) : 0.0f;
    // Only an exact 0 or 1 proves the matte is 0; a partial alpha answers false. A missing mask
    // counts as 0 everywhere.
    return s.invert ? a == 1.0f : a == 0.0f;
  }
  if (s.mode == 5 || s.mode == 6) {
    // Clear of the soft edge by a margin, so that rounding cannot matter.
    const double k = std::max(double(float(s.softness)), 1e-5);
    const double q = shapeMeasure(s, s.mode == 5, x - b.x1, y - b.y1, b.x2 - b.x1, b.y2 - b.y1);
    // With softness 0.2, a pixel counts as unselected from q of about 1.201 on, or up to 0.999
    // when inverted. The band between is left undecided.
    return s.invert ? q <= 1 - 1e-3 : q >= 1 + k + 1e-3;
  }
  // Modes 1 to 3 are not modelled here, so they answer false whatever invert says.
  return false;
}

} // namespace fuzz
