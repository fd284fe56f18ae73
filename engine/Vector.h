// Small fixed-width vectors (the compilers' vector extensions) for pixel
// loops that handle several pixels at once. Every operation is the IEEE
// operation of the scalar code lane by lane, so results keep their bits; the
// width only decides how many lanes one instruction carries.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/Frame.h"

namespace zarvik::simd {

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using D4 = double __attribute__((vector_size(32)));
using L4 = std::int64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline F4 load(const Pixel &p) {
  F4 v;
  std::memcpy(&v, &p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store(Pixel &p, F4 v) { std::memcpy(&p, &v, sizeof v); }

[[gnu::always_inline]] inline D4 loadD4(const double *p) {
  D4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline D4 splat(double v) { return D4{v, v, v, v}; }

// mask ? a : b lane by lane, mask lanes all ones or all zeros.
[[gnu::always_inline]] inline D4 select(L4 mask, D4 a, D4 b) {
  return reinterpret_cast<D4>((mask & reinterpret_cast<L4>(a)) | (~mask & reinterpret_cast<L4>(b)));
}

// Lanes 0 to 2 (the colour of a pixel) set, lane 3 (alpha) clear.
inline constexpr I4 colourLanes = {-1, -1, -1, 0};

// The same on float lanes.
[[gnu::always_inline]] inline F4 select(I4 mask, F4 a, F4 b) {
  return reinterpret_cast<F4>((mask & reinterpret_cast<I4>(a)) | (~mask & reinterpret_cast<I4>(b)));
}

[[gnu::always_inline]] inline F4 splat(float v) { return F4{v, v, v, v}; }

// std::clamp(v, 0, 1) lane by lane (NaN stays NaN).
[[gnu::always_inline]] inline F4 clampUnit(F4 v) {
  const F4 low = select(v < 0.0f, splat(0.0f), v);
  return select(1.0f < low, splat(1.0f), low);
}

// Eight float lanes (two pixels) and their integer lanes, for code built
// for AVX2.
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline F8 select(I8 mask, F8 a, F8 b) {
  return reinterpret_cast<F8>((mask & reinterpret_cast<I8>(a)) | (~mask & reinterpret_cast<I8>(b)));
}

// The integer lanes of a float vector.
template <class F> using IntLanes = std::conditional_t<sizeof(F) == sizeof(F4), I4, I8>;

// roundHalfAway (engine/Rounding.h) lane by lane, on four or eight lanes.
template <class F> [[gnu::always_inline]] inline F roundHalfAway(F v) {
  using I = IntLanes<F>;
  const F zero = F{} + 0.0f, one = F{} + 1.0f;
  const I sign = I{} + std::int32_t(0x80000000u);
  const F magnitude = reinterpret_cast<F>(reinterpret_cast<I>(v) & ~sign);
  const I small = magnitude < 8388608.0f;
  // Large lanes are left out of the conversion, which would overflow.
  const F t = __builtin_convertvector(__builtin_convertvector(select(small, v, zero), I), F);
  const F f = v - t;
  const F up = select(f >= 0.5f, one, zero);
  const F down = select(f <= -0.5f, one, zero);
  const F r = (t + up) - down;
  const F signed_ =
      reinterpret_cast<F>((reinterpret_cast<I>(r) & ~sign) | (reinterpret_cast<I>(v) & sign));
  return select(small, signed_, v);
}

// luma (engine/Numeric.h) of four pixels, one per lane: the same operations
// in the same order; the division is made only in lanes with alpha above
// 1e-6 (a lane with alpha exactly 1 divides by 1, which changes nothing).
[[gnu::always_inline]] inline F4 luma4(const Pixel *p) {
  const F4 r = {p[0].r, p[1].r, p[2].r, p[3].r};
  const F4 g = {p[0].g, p[1].g, p[2].g, p[3].g};
  const F4 b = {p[0].b, p[1].b, p[2].b, p[3].b};
  const F4 a = {p[0].a, p[1].a, p[2].a, p[3].a};
  const F4 y = (r * 0.2126f + g * 0.7152f) + b * 0.0722f;
  const I4 divides = a > 0.000001f;
  const F4 l = select(divides, y / select(divides, a, splat(1.0f)), splat(0.0f));
  const I4 finite = (reinterpret_cast<I4>(l) & 0x7f800000) != 0x7f800000;
  return select(finite, l, splat(0.0f));
}

} // namespace zarvik::simd
