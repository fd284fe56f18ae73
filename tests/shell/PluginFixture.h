// The built bundle loaded into a fresh in-process host, with one instance,
// plus small image helpers for the image, render and look-command tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "host/Host.h"
#include "tests/shell/Session.h"

namespace zarvik::test {

// One host with the bundle's plug-in loaded and one filter instance.
struct Loaded {
  ofxhost::Host host;
  ofxhost::Plugin plugin;
  std::unique_ptr<ofxhost::EffectInstance> effect;

  explicit Loaded(bool temporal = true, int messageSuite = 2, bool identifiers = true)
      : Loaded(ofxhost::HostOptions{.temporalAccess = temporal,
                                    .messageSuite = messageSuite,
                                    .imageIdentifiers = identifiers}) {}
  explicit Loaded(const ofxhost::HostOptions &options)
      : host(options), plugin(host, *bundle().plugin(0)) {
    host.keepWrites(true);
    EXPECT_EQ(plugin.load(), ofx::StatOK);
    effect = std::make_unique<ofxhost::EffectInstance>(plugin);
  }
  ~Loaded() {
    effect.reset();
    plugin.unload();
  }

  ofxhost::Clip &clip(const char *name) const { return effect->clip(name); }
  void set(const std::string &name, double value) const { effect->setValue(name, value); }

  // Every image handed out was released exactly once.
  void expectBalanced() const {
    for (const auto &c : effect->effect().clips())
      EXPECT_EQ(c->fetches(), c->releases()) << "clip " << c->name();
  }
};

inline const std::string premult = ofx::ImagePremultiplied;
inline const std::string unpremult = ofx::ImageUnPremultiplied;
inline const std::string opaque = ofx::ImageOpaque;

// Noise is on, so the frame is no identity and the engine runs, but the
// inverted full-frame selection blends nothing in: every output pixel is the
// exact source pixel, which isolates conversion and writing.
inline void fullPathUnchanged(const Loaded &p) {
  p.set("noise", 0.5);
  p.set("invertSelection", 1);
}

// Distinct opaque values that every depth represents exactly.
inline ofxhost::Rgba sample(int x, int y) {
  const auto k = float((x * 7 + y * 13 + 1000) % 250);
  return {k / 255.0f, (255 - k) / 255.0f, float((x + 3 * y + 100) % 256) / 255.0f, 1.0f};
}

inline void fill(ofxhost::Image &image) {
  const OfxRectI b = image.bounds();
  for (int y = b.y1; y < b.y2; ++y)
    for (int x = b.x1; x < b.x2; ++x)
      image.set(x, y, sample(x, y));
}

inline std::shared_ptr<ofxhost::Image>
makeImage(ofxhost::Depth depth, OfxRectI bounds,
          const std::string &premultiplication = ofx::ImagePremultiplied, int rowBytes = 0,
          ofxhost::Components components = ofxhost::Components::RGBA) {
  ofxhost::ImageFormat format;
  format.depth = depth;
  format.components = components;
  format.premultiplication = premultiplication;
  format.bounds = bounds;
  format.rowBytes = rowBytes;
  return std::make_shared<ofxhost::Image>(format);
}

// Raw component values of one pixel, in the image's own depth: integers for
// 8 and 16 bits, floats as stored.
using Raw = std::array<double, 4>;

inline void putRaw(ofxhost::Image &image, int x, int y, const Raw &v) {
  unsigned char *p = image.pixel(x, y);
  const int n = ofxhost::componentCount(image.format().components);
  for (int i = 0; i < n; ++i) {
    switch (image.format().depth) {
    case ofxhost::Depth::Byte:
      p[i] = static_cast<unsigned char>(v[std::size_t(i)]);
      break;
    case ofxhost::Depth::Short: {
      const auto q = static_cast<std::uint16_t>(v[std::size_t(i)]);
      std::memcpy(p + 2 * i, &q, 2);
      break;
    }
    default: {
      const auto f = static_cast<float>(v[std::size_t(i)]);
      std::memcpy(p + 4 * i, &f, 4);
    }
    }
  }
}

inline Raw getRaw(const ofxhost::Image &image, int x, int y) {
  const unsigned char *p = image.pixel(x, y);
  Raw v{};
  const int n = ofxhost::componentCount(image.format().components);
  for (int i = 0; i < n; ++i) {
    switch (image.format().depth) {
    case ofxhost::Depth::Byte:
      v[std::size_t(i)] = p[i];
      break;
    case ofxhost::Depth::Short: {
      std::uint16_t q;
      std::memcpy(&q, p + 2 * i, 2);
      v[std::size_t(i)] = q;
      break;
    }
    default: {
      float f;
      std::memcpy(&f, p + 4 * i, 4);
      v[std::size_t(i)] = f;
    }
    }
  }
  return v;
}

} // namespace zarvik::test
