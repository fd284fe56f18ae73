// Whole powers of a double, built only from operations that IEEE 754 rounds
// exactly, so they give the same bits on every system (the C libraries' pow
// differs between releases and platforms).
#pragma once

#include <cstdint>

namespace zarvik::maths {

// x to the power n; within 1 ulp of the true value whenever the result is a
// normal number (x^0 is 1, also for 0, infinity and NaN).
double pow(double x, std::int32_t n);

} // namespace zarvik::maths
