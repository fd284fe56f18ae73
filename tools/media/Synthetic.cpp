/*
 * Computes a test frame from its number alone, with no state kept between calls, so frames can be
 * asked for in any order. frame() turns the number into a scene and a position within it, layout()
 * turns those into the places of the shapes, and the pixel loop paints from back to front. Shape
 * distances are measured in picture heights, which keeps the disc round at any frame size.
 */
#include "tools/media/Synthetic.h"

#include <cmath>
#include <cstdint>

#include "engine/Hash.h"

namespace zarvik::tool {

namespace {

// Fine per-pixel texture in [0, 1).
float grain(int x, int y, std::uint32_t salt) {
  return toUnit(hash32(std::uint32_t(x) * 0x9e3779b1U ^ hash32(std::uint32_t(y) + salt)));
}

// Coverage from a signed distance, negative inside: 1 from -softness / 2 inwards, 0.5 on the edge,
// 0 from softness / 2 outwards. softness must not be zero.
float smoothEdge(float distance, float softness) {
  const float t = std::fmin(std::fmax(0.5f - distance / softness, 0.0f), 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

void blend(float *p, const float (&colour)[3], float amount) {
  for (int c = 0; c < 3; ++c)
    p[c] += (colour[c] - p[c]) * amount;
}

// Per-frame positions, worked out once before the pixel loop.
struct Layout {
  float phase; // 0..1 across the scene
  float discX, discY;
  float boxX, boxY, boxAngle;
  float sunX, sunY;
};

Layout layout(int t, int scene, int sceneLength) {
  // Divides by the last index, not the count, so a scene's last frame reaches 1: at the default
  // length the cut is at 30 and frame 29 gives 29 / 29. A scene of one frame stays at 0 instead of
  // dividing by zero.
  const float phase = sceneLength > 1 ? float(t) / float(sceneLength - 1) : 0.0f;
  const float wave = std::sin(6.2831853f * phase);
  Layout l{};
  l.phase = phase;
  if (scene == 0) {
    l.discX = 0.15f + 0.7f * phase;
    l.discY = 0.55f + 0.15f * wave;
    l.boxX = 0.7f - 0.3f * phase;
    l.boxY = 0.3f + 0.1f * wave;
    l.boxAngle = 1.2f * phase;
    l.sunX = 0.85f;
    l.sunY = 0.8f;
  } else {
    l.discX = 0.8f - 0.5f * phase;
    l.discY = 0.35f + 0.2f * phase;
    l.boxX = 0.3f + 0.4f * phase;
    l.boxY = 0.65f - 0.1f * wave;
    l.boxAngle = -2.0f * phase;
    l.sunX = 0.2f + 0.1f * phase;
    l.sunY = 0.25f;
  }
  return l;
}

struct Palette {
  float low[3], high[3], disc[3], box[3], stripe[3];
};

constexpr Palette palettes[2] = {
    {{0.08f, 0.05f, 0.12f},
     {0.95f, 0.55f, 0.2f},
     {0.1f, 0.75f, 0.9f},
     {0.9f, 0.9f, 0.2f},
     {0.2f, 0.1f, 0.3f}},
    {{0.02f, 0.2f, 0.1f},
     {0.3f, 0.6f, 0.95f},
     {0.95f, 0.2f, 0.4f},
     {0.95f, 0.95f, 0.95f},
     {0.0f, 0.05f, 0.02f}},
};

} // namespace

Picture SyntheticClip::frame(int t) const {
  const int cut = cutFrame();
  const int scene = t < cut ? 0 : 1;
  const int local = scene == 0 ? t : t - cut;
  const Layout l = layout(local, scene, scene == 0 ? cut : length - cut);
  const Palette &pal = palettes[scene];
  const float aspect = float(width) / float(height);
  const float edge = 2.0f / float(height); // about two pixels of anti-aliasing
  const float ca = std::cos(l.boxAngle), sa = std::sin(l.boxAngle);

  Picture out(width, height, Alpha::Opaque);
  for (int y = 0; y < height; ++y) {
    const float v = (float(y) + 0.5f) / float(height);
    for (int x = 0; x < width; ++x) {
      const float u = (float(x) + 0.5f) / float(width);
      float *p = out.at(x, y);
      // Background: a diagonal gradient in scene 0, a vertical one in scene 1.
      const float g = scene == 0 ? 0.6f * u + 0.4f * v : v;
      for (int c = 0; c < 3; ++c)
        p[c] = pal.low[c] + (pal.high[c] - pal.low[c]) * g;
      // Drifting diagonal stripes.
      const float stripe = std::sin(40.0f * (u * aspect + v) - 6.2831853f * l.phase * 2.0f);
      // The sine stands in for a distance: below -0.15 the stripe has its full 0.35 strength,
      // above 0.15 none.
      blend(p, pal.stripe, 0.35f * smoothEdge(stripe, 0.3f));
      // Fine static texture: a sorting threshold has many short runs to find.
      const float n = grain(x, y, std::uint32_t(scene)) - 0.5f;
      // Shifts by at most 0.06 either way; without the floor, dark pixels could go negative.
      for (int c = 0; c < 3; ++c)
        p[c] = std::fmax(p[c] + 0.12f * n, 0.0f);
      // A moving disc.
      const float dx = (u - l.discX) * aspect, dy = v - l.discY;
      blend(p, pal.disc, smoothEdge(std::sqrt(dx * dx + dy * dy) - 0.16f, edge));
      // A turning square.
      const float bx = (u - l.boxX) * aspect, by = v - l.boxY;
      // The offset in the square's own turned axes; the larger part is compared with 0.1, half the
      // side.
      const float rx = std::fabs(ca * bx + sa * by), ry = std::fabs(-sa * bx + ca * by);
      blend(p, pal.box, smoothEdge(std::fmax(rx, ry) - 0.1f, edge));
      // A small highlight above 1, for HDR paths.
      const float hx = (u - l.sunX) * aspect, hy = v - l.sunY;
      const float hot = smoothEdge(std::sqrt(hx * hx + hy * hy) - 0.04f, edge);
      // Added rather than blended, so the centre ends 3 above whatever lies under it.
      for (int c = 0; c < 3; ++c)
        p[c] += 3.0f * hot;
      p[3] = 1.0f;
    }
  }
  return out;
}

} // namespace zarvik::tool
