// The sum of squares is formed exactly as a double pair, its square root
// rounded, then corrected once by the exact residual.
#include "engine/Hypotenuse.h"

#include <algorithm>
#include <cmath>

#include "engine/ExactArithmetic.h"

namespace zarvik::maths {
namespace {

// a >= b >= 0 with a in [2^-300, 2^300]: the squares and their errors stay
// normal (or, for b, negligible against a's).
double hypotInRange(double a, double b) {
  const exact::Double2 aa = exact::twoSquare(a);
  const exact::Double2 bb = exact::twoSquare(b);
  const exact::Double2 s = exact::fastTwoSum(aa.hi, bb.hi);
  const double lo = s.lo + (aa.lo + bb.lo);
  const double r = std::sqrt(s.hi);
  const exact::Double2 rr = exact::twoSquare(r);
  return r + (((s.hi - rr.hi) - rr.lo) + lo) / (2 * r);
}

// Infinities, NaN, zero and the far ends of the range, a >= b or NaN.
double hypotElsewhere(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return INFINITY;
  if (std::isnan(a) || std::isnan(b)) return a + b;
  // b below 2^-60 of a changes nothing after rounding.
  if (b == 0 || b < a * 0x1p-60) return a + b;
  // Scaling by a power of two brings a into range, exactly.
  if (a > 0x1p+300) return hypotInRange(a * 0x1p-600, b * 0x1p-600) * 0x1p+600;
  return hypotInRange(a * 0x1p+600, b * 0x1p+600) * 0x1p-600;
}

} // namespace

double hypot(double x, double y) {
  double a = std::fabs(x);
  double b = std::fabs(y);
  if (a < b) std::swap(a, b);
  // Also false for NaN.
  if (a >= 0x1p-300 && a <= 0x1p+300) return hypotInRange(a, b);
  return hypotElsewhere(a, b);
}

} // namespace zarvik::maths
