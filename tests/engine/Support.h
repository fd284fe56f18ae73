// Small frame helpers shared by the engine tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>

#include "engine/Frame.h"
#include "engine/Numeric.h"
#include "parallel/Parallel.h"

namespace zarvik::test {

// Nearest whole number, halves away from zero, from truncation and the exact
// fraction: a reference that does not use the C runtime's round, which some
// runtimes get wrong just below one half.
template <class T> T roundReference(T v) {
  if (!std::isfinite(v)) return v;
  const T t = std::trunc(v);
  const T f = v - t; // exact
  if (f >= T(0.5)) return t + 1;
  if (f <= T(-0.5)) return t - 1;
  return t;
}

// Caps the render threads for its lifetime and lifts the cap at the end,
// also when a check fails half-way.
class ThreadCap {
public:
  explicit ThreadCap(unsigned threads) { setRenderThreads(threads); }
  ~ThreadCap() { setRenderThreads(0); }
  ThreadCap(const ThreadCap &) = delete;
  ThreadCap &operator=(const ThreadCap &) = delete;
};

// f() run with every row job on the calling thread.
template <class F> auto onOneThread(F f) {
  const ThreadCap cap(1);
  return f();
}

// A frame whose pixel (x, y) is f(x, y).
inline Frame makeFrame(std::int32_t w, std::int32_t h,
                       const std::function<Pixel(std::int32_t, std::int32_t)> &f) {
  Frame frame(w, h, Uninitialized{});
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      frame.at(x, y) = f(x, y);
  return frame;
}

// An opaque picture with gradients, hashed fine texture and a few hard edges:
// something for sorts, motion and blocks to act on.
inline Frame texturedFrame(std::int32_t w, std::int32_t h, std::uint32_t salt = 0) {
  return makeFrame(w, h, [&](std::int32_t x, std::int32_t y) {
    const float n = toUnit(cellHash(salt, std::uint32_t(x), std::uint32_t(y), 7));
    const float gx = float(x) / float(w > 1 ? w - 1 : 1);
    const float gy = float(y) / float(h > 1 ? h - 1 : 1);
    const bool box = ((x / 16) + (y / 16)) % 3 == 0;
    return Pixel{0.6f * gx + 0.4f * n, 0.5f * gy + 0.3f * n, box ? 0.9f : 0.2f * n, 1.0f};
  });
}

// Bitwise equality of two frames (NaNs compare by their bits).
inline bool sameBits(const Frame &a, const Frame &b) {
  return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
         (a.pixels.empty() ||
          std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(Pixel)) == 0);
}

// FNV-1a digest of a frame's bytes, for golden-digest tests.
inline std::uint64_t digest(const Frame &f) {
  std::uint64_t h = 1469598103934665603ull;
  const auto *p = reinterpret_cast<const unsigned char *>(f.pixels.data());
  for (std::size_t i = 0; i < f.pixels.size() * sizeof(Pixel); ++i)
    h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// For the tests that compare a pass's vector loops with its single-pixel
// loop: rows y % 4 == 0 opaque with ordinary colours; 1 opaque but for one
// pixel in 23 with an odd alpha; 2 with an odd colour in one pixel of 7 and
// an odd alpha in one of 5; 3 with every alpha drawn in [0, 1.2]. The odd
// values take every branch of unpremultiply and luma.
inline Frame mixedFrame(std::int32_t w, std::int32_t h, std::uint32_t salt) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  static constexpr float alphas[] = {0.0f,   -0.0f, 0.000001f, 0.0000011f, 1e-30f,     0.5f,
                                     -0.25f, 2.0f,  nan,       inf,        0.99999994f};
  static constexpr float colours[] = {0.0f, -0.0f, nan, inf, -inf, 1e30f, -1e30f, 1e-40f, 3.5f};
  return makeFrame(w, h, [&](std::int32_t x, std::int32_t y) {
    auto draw = [&](std::uint32_t k) {
      return cellHash(salt, std::uint32_t(x), std::uint32_t(y), k);
    };
    Pixel p{toUnit(draw(1)) * 1.6f - 0.3f, toUnit(draw(2)) * 1.6f - 0.3f,
            toUnit(draw(3)) * 1.6f - 0.3f, 1.0f};
    switch (y % 4) {
    case 0:
      break;
    case 1:
      if (draw(4) % 23 == 0) p.a = alphas[draw(5) % std::size(alphas)];
      break;
    case 2:
      if (draw(4) % 7 == 0) (&p.r)[draw(6) % 3] = colours[draw(7) % std::size(colours)];
      if (draw(8) % 5 == 0) p.a = alphas[draw(5) % std::size(alphas)];
      break;
    default:
      p.a = toUnit(draw(9)) * 1.2f;
      break;
    }
    return p;
  });
}

// The number of pixels whose bits differ between two frames of one size,
// any NaN matching any other: which NaN an operation on two of them gives
// depends on the order the compiler puts the operands in, and on the
// processor.
inline std::int64_t differentPixels(const Frame &a, const Frame &b) {
  auto same = [](float x, float y) {
    return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
  };
  std::int64_t n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const Pixel &p = a.pixels[i], &q = b.pixels[i];
    n += !(same(p.r, q.r) && same(p.g, q.g) && same(p.b, q.b) && same(p.a, q.a));
  }
  return n;
}

} // namespace zarvik::test
