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

// The four float lanes as doubles, each converted exactly. Written lane by
// lane, which compilers make one conversion of the whole register (g++ 12
// splits __builtin_convertvector of four floats to four doubles in halves).
[[gnu::always_inline]] inline D4 widen(F4 v) {
  return D4{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
}

// The same for four integer lanes.
[[gnu::always_inline]] inline D4 widen(I4 v) {
  return D4{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
}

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

// Unsigned lanes, for hashes.
using U4 = std::uint32_t __attribute__((vector_size(16)));
using U8 = std::uint32_t __attribute__((vector_size(32)));
template <class F> using UintLanes = std::conditional_t<sizeof(F) == sizeof(F4), U4, U8>;

// Lanes from memory that need not be aligned.
template <class V, class T> [[gnu::always_inline]] inline V loadLanes(const T *p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Every lane of a comparison's mask set.
template <class I> [[gnu::always_inline]] inline bool allLanes(I mask) {
  std::uint64_t words[sizeof(I) / 8];
  std::memcpy(words, &mask, sizeof words);
  std::uint64_t all = ~std::uint64_t(0);
  for (std::uint64_t w : words)
    all &= w;
  return all == ~std::uint64_t(0);
}

// Four or eight pixels as planes: lane i of each plane belongs to pixel i.
template <class F> struct Planes { F r, g, b, a; };

// The 4 x 4 transpose within each group of four lanes (its own inverse).
[[gnu::always_inline]] inline void transpose(F4 &v0, F4 &v1, F4 &v2, F4 &v3) {
  const F4 t0 = __builtin_shufflevector(v0, v1, 0, 4, 1, 5);
  const F4 t1 = __builtin_shufflevector(v2, v3, 0, 4, 1, 5);
  const F4 t2 = __builtin_shufflevector(v0, v1, 2, 6, 3, 7);
  const F4 t3 = __builtin_shufflevector(v2, v3, 2, 6, 3, 7);
  v0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
  v1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
  v2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
  v3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

[[gnu::always_inline]] inline void transpose(F8 &v0, F8 &v1, F8 &v2, F8 &v3) {
  const F8 t0 = __builtin_shufflevector(v0, v1, 0, 8, 1, 9, 4, 12, 5, 13);
  const F8 t1 = __builtin_shufflevector(v2, v3, 0, 8, 1, 9, 4, 12, 5, 13);
  const F8 t2 = __builtin_shufflevector(v0, v1, 2, 10, 3, 11, 6, 14, 7, 15);
  const F8 t3 = __builtin_shufflevector(v2, v3, 2, 10, 3, 11, 6, 14, 7, 15);
  v0 = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
  v1 = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
  v2 = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  v3 = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

[[gnu::always_inline]] inline Planes<F4> loadPlanes(const Pixel *p, F4) {
  F4 v0 = load(p[0]), v1 = load(p[1]), v2 = load(p[2]), v3 = load(p[3]);
  transpose(v0, v1, v2, v3);
  return {v0, v1, v2, v3};
}

[[gnu::always_inline]] inline void storePlanes(Pixel *p, Planes<F4> q) {
  transpose(q.r, q.g, q.b, q.a);
  store(p[0], q.r);
  store(p[1], q.g);
  store(p[2], q.b);
  store(p[3], q.a);
}

// Eight pixels: pairs (0, 4), (1, 5), (2, 6), (3, 7) to a register, then the
// transpose within each half.
[[gnu::always_inline]] inline Planes<F8> loadPlanes(const Pixel *p, F8) {
  const F8 q0 = loadLanes<F8>(p), q1 = loadLanes<F8>(p + 2), q2 = loadLanes<F8>(p + 4),
           q3 = loadLanes<F8>(p + 6);
  F8 v0 = __builtin_shufflevector(q0, q2, 0, 1, 2, 3, 8, 9, 10, 11);
  F8 v1 = __builtin_shufflevector(q0, q2, 4, 5, 6, 7, 12, 13, 14, 15);
  F8 v2 = __builtin_shufflevector(q1, q3, 0, 1, 2, 3, 8, 9, 10, 11);
  F8 v3 = __builtin_shufflevector(q1, q3, 4, 5, 6, 7, 12, 13, 14, 15);
  transpose(v0, v1, v2, v3);
  return {v0, v1, v2, v3};
}

[[gnu::always_inline]] inline void storePlanes(Pixel *p, Planes<F8> q) {
  transpose(q.r, q.g, q.b, q.a);
  const F8 q0 = __builtin_shufflevector(q.r, q.g, 0, 1, 2, 3, 8, 9, 10, 11);
  const F8 q1 = __builtin_shufflevector(q.b, q.a, 0, 1, 2, 3, 8, 9, 10, 11);
  const F8 q2 = __builtin_shufflevector(q.r, q.g, 4, 5, 6, 7, 12, 13, 14, 15);
  const F8 q3 = __builtin_shufflevector(q.b, q.a, 4, 5, 6, 7, 12, 13, 14, 15);
  std::memcpy(p, &q0, sizeof q0);
  std::memcpy(p + 2, &q1, sizeof q1);
  std::memcpy(p + 4, &q2, sizeof q2);
  std::memcpy(p + 6, &q3, sizeof q3);
}

// hash32 (engine/Hash.h) lane by lane.
template <class U> [[gnu::always_inline]] inline U hashLanes(U x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// toUnit (engine/Hash.h) lane by lane: the top 24 bits convert exactly, as
// signed integers.
template <class F> [[gnu::always_inline]] inline F toUnitLanes(UintLanes<F> h) {
  return __builtin_convertvector(reinterpret_cast<IntLanes<F>>(h >> 8), F) * (1.0f / 16777216.0f);
}

// unpremultiply (engine/Numeric.h) lane by lane: c itself where alpha is
// exactly 1, c / a above 1e-6, otherwise 0. A caller that knows every alpha
// is 1 passes opaque and no lane divides.
template <bool opaque, class F> [[gnu::always_inline]] inline F unpremultiplyLanes(F c, F a) {
  if constexpr (opaque) {
    return c;
  } else {
    const F one = F{} + 1.0f, zero = F{} + 0.0f;
    const IntLanes<F> divides = a > 0.000001f;
    const F q = select(divides, c / select(divides, a, one), zero);
    return select(a == 1.0f, c, q);
  }
}

// luma (engine/Numeric.h) lane by lane, the same way.
template <bool opaque, class F> [[gnu::always_inline]] inline F lumaLanes(F r, F g, F b, F a) {
  const F y = (r * 0.2126f + g * 0.7152f) + b * 0.0722f;
  const F l = unpremultiplyLanes<opaque>(y, a);
  const IntLanes<F> finite = (reinterpret_cast<IntLanes<F>>(l) & 0x7f800000) != 0x7f800000;
  return select(finite, l, F{} + 0.0f);
}

// The loops a pass may run: one pixel at a time, four float lanes (the
// baseline: SSE2, NEON), or the loop built for AVX2 (eight float lanes, or
// four double lanes, to a register).
enum class Width { one, four, eight };

// Whether this processor and build run the width; one and four always.
bool runs(Width w);

// The widest width that runs. A build with ZARVIK_BASELINE_ONLY never
// chooses eight, so that its tests check the baseline paths.
Width widest();

// Of a pass's loops, the one to run at the width: the four-lane loop where
// this processor or build does not run the width, or where the build has no
// eight-lane loop (`eight` null: processors other than x86-64).
template <class Loop> Loop loopFor(Width width, Loop one, Loop four, Loop eight) {
  if (!runs(width)) width = Width::four;
  if (width == Width::one) return one;
  if (width == Width::eight && eight) return eight;
  return four;
}

} // namespace zarvik::simd
