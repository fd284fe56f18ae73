// Reduction of an angle in radians by whole quarter turns, the first step of
// the engine's sine and cosine.
#pragma once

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

QuarterTurns reduceQuarterTurns(double x);

} // namespace zarvik::maths
