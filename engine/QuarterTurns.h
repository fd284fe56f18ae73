// Reduction of an angle in radians by whole quarter turns, the first step of
// the engine's sine and cosine. Moderate angles, the common case, are reduced
// inline: pi/2 is subtracted in three pieces of 33 bits (each product with the
// turn count is exact) and a fourth rounded one.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/ExactArithmetic.h"

namespace zarvik::maths {

// x = quarter * pi/2 + (rest.hi + rest.lo), with |rest| at most about pi/4;
// only quarter mod 4 is kept. rest is good to about 100 bits for every
// finite x, including the doubles that come closest to a multiple of pi/2.
struct QuarterTurns {
  std::int32_t quarter = 0; // in [0, 3]
  exact::Double2 rest{0, 0};
};

// For |x| of moderateTurnLimit and above (and any finite x): the product of
// x with the binary digits of 2/pi around x's exponent, formed exactly in
// integers.
QuarterTurns reduceLargeQuarterTurns(double x);

// Below this the turn count stays under 2^20, so that it times a piece of
// 33 bits is exact.
inline constexpr double moderateTurnLimit = 1.5e6;

inline QuarterTurns reduceQuarterTurns(double x) {
  constexpr double twoOverPi = 0x1.45f306dc9c883p-1;
  // pi/2 = piece1 + piece2 + piece3 + piece4 to about 157 bits.
  constexpr double piece1 = 0x1.921fb544p+0;
  constexpr double piece2 = 0x1.0b4611a6p-34;
  constexpr double piece3 = 0x1.3198a2ep-69;
  constexpr double piece4 = 0x1.b839a252049c1p-104;
  // Adding 1.5 * 2^52 rounds to a whole number held in the low bits.
  constexpr double shifter = 0x1.8p+52;
  const double ax = std::fabs(x);
  if (ax <= 0x1.921fb54442d18p-1) return {0, {x, 0}};
  if (!(ax < moderateTurnLimit)) return reduceLargeQuarterTurns(x);
  const double shifted = x * twoOverPi + shifter;
  const double k = shifted - shifter;
  const double a = x - k * piece1; // exact
  const exact::Double2 r = exact::twoSum(a, -(k * piece2));
  const exact::Double2 t = exact::twoSum(r.hi, -(k * piece3));
  const auto quarter = std::int32_t(std::bit_cast<std::uint64_t>(shifted) & 3);
  return {quarter, exact::fastTwoSum(t.hi, (r.lo + t.lo) - k * piece4)};
}

} // namespace zarvik::maths
