// The length of a two-dimensional vector, built only from operations that
// IEEE 754 rounds exactly, so it gives the same bits on every system (the C
// libraries' hypot differs between releases and platforms).
#pragma once

namespace zarvik::maths {

// sqrt(x^2 + y^2) without overflow or underflow on the way; within 1 ulp.
// Infinite when either is infinite, else NaN when either is NaN.
double hypot(double x, double y);

} // namespace zarvik::maths
