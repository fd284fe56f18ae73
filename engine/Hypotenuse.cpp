// The square root of the rounded sum of squares, corrected once by its
// residual.
#include "engine/Hypotenuse.h"

#include <algorithm>
#include <cmath>

namespace zarvik::maths {
namespace {

// a >= b >= 0 with a in [2^-300, 2^300], so that no square overflows or
// loses bits it needs. The rounded root h of the rounded sum is corrected by
// the residual h^2 - (a^2 + b^2), written (after Borges, "An improved
// algorithm for hypot(a, b)", 2019) in terms of the small difference between
// h and one side, where the operations that matter are exact.
double hypotInRange(double a, double b) {
  const double h = std::sqrt(a * a + b * b);
  // Both forms, then a choice: the side that h is nearer to varies from
  // pixel to pixel, where a branch would be mispredicted.
  const double nearB = h - b;
  const double fromB = a * (2 * nearB - a) + (nearB - 2 * (a - b)) * nearB;
  const double nearA = h - a;
  const double fromA = 2 * nearA * (a - 2 * b) + (4 * nearA - b) * b + nearA * nearA;
  const double residual = h <= 2 * b ? fromB : fromA;
  return h - residual / (2 * h);
}

// NaN, and the far ends of the range with a >= b.
double hypotElsewhere(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return INFINITY;
  if (std::isnan(a) || std::isnan(b)) return a + b;
  // Scaling by a power of two brings a into range, exactly.
  if (a > 0x1p+300) return hypotInRange(a * 0x1p-600, b * 0x1p-600) * 0x1p+600;
  return hypotInRange(a * 0x1p+600, b * 0x1p+600) * 0x1p-600;
}

} // namespace

double hypot(double x, double y) {
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  if (std::isnan(ax) || std::isnan(ay)) return hypotElsewhere(ax, ay);
  const double a = std::max(ax, ay);
  const double b = std::min(ax, ay);
  // b below 2^-28 of a (zero included, as in motion along an axis) changes a
  // by less than 2^-57 of it: a is the rounded result. (Also the answer for
  // an infinite a.)
  if (b <= a * 0x1p-28) return a;
  if (a >= 0x1p-300 && a <= 0x1p+300) return hypotInRange(a, b);
  return hypotElsewhere(a, b);
}

} // namespace zarvik::maths
