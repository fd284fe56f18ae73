// After the reduction by quarter turns both functions evaluate a Taylor
// polynomial on [-pi/4, pi/4]; the leading terms are summed with their
// rounding errors, so the result is rounded essentially once.
#include "engine/Trigonometry.h"

#include <cmath>

#include "engine/QuarterTurns.h"

namespace zarvik::maths {
namespace {

using exact::Double2;

// sin(h + l) for |h + l| <= pi/4 (plus a little), l tiny against h.
double sinKernel(Double2 r) {
  const double h = r.hi;
  const double z = h * h;
  const double z2 = z * z;
  // The terms from h^5 on, divided by h^5, by Estrin's scheme; the first
  // left out (h^19/19!) is below 2^-62 of the result.
  const double p =
      (1.0 / 120 + z * (-1.0 / 5040)) + z2 * (1.0 / 362880 + z * (-1.0 / 39916800)) +
      z2 * z2 * ((1.0 / 6227020800 + z * (-1.0 / 1307674368000)) + z2 * (1.0 / 355687428096000));
  const double cube = h * z;
  const double tail = cube * (-1.0 / 6 + z * p) + r.lo * (1.0 - 0.5 * z);
  return h + tail;
}

// cos(h + l) for |h + l| <= pi/4 (plus a little).
double cosKernel(Double2 r) {
  const double h = r.hi;
  const Double2 z = exact::twoSquare(h);
  const Double2 w = exact::fastTwoSum(1.0, -0.5 * z.hi); // 1 - h^2/2, exactly
  const double y = z.hi;
  const double y2 = y * y;
  // The terms from h^4 on, divided by h^4, by Estrin's scheme; the first
  // left out (h^20/20!) is below 2^-66 of the result.
  const double p = (1.0 / 24 + y * (-1.0 / 720)) + y2 * (1.0 / 40320 + y * (-1.0 / 3628800)) +
                   y2 * y2 *
                       ((1.0 / 479001600 + y * (-1.0 / 87178291200)) +
                        y2 * (1.0 / 20922789888000 + y * (-1.0 / 6402373705728000)));
  const double tail = (w.lo - 0.5 * z.lo) + (y2 * p - h * r.lo);
  return w.hi + tail;
}

} // namespace

double sin(double x) {
  if (!std::isfinite(x)) return x - x; // NaN
  const QuarterTurns t = reduceQuarterTurns(x);
  switch (t.quarter) {
  case 0:
    return sinKernel(t.rest);
  case 1:
    return cosKernel(t.rest);
  case 2:
    return -sinKernel(t.rest);
  default:
    return -cosKernel(t.rest);
  }
}

double cos(double x) {
  if (!std::isfinite(x)) return x - x; // NaN
  const QuarterTurns t = reduceQuarterTurns(x);
  switch (t.quarter) {
  case 0:
    return cosKernel(t.rest);
  case 1:
    return -sinKernel(t.rest);
  case 2:
    return -cosKernel(t.rest);
  default:
    return sinKernel(t.rest);
  }
}

} // namespace zarvik::maths
