// Sine and cosine of the engine, built only from operations that IEEE 754
// rounds exactly, so an angle gives the same bits on every system and
// processor (the C libraries' functions differ between releases and
// platforms). Within 1 ulp of the true value for every finite argument.
#pragma once

namespace zarvik::maths {

double sin(double x);
double cos(double x);

} // namespace zarvik::maths
