// Small fixed-width vectors (the compilers' vector extensions) for pixel
// loops that handle several pixels at once. Every operation is the IEEE
// operation of the scalar code lane by lane, so results keep their bits; the
// width only decides how many lanes one instruction carries.
#pragma once

#include <cstdint>
#include <cstring>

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

} // namespace zarvik::simd
