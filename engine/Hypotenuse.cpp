// The sum of squares is formed exactly as a double pair, its square root
// rounded, then corrected once by the exact residual.
#include "engine/Hypotenuse.h"

#include <algorithm>
#include <cmath>

#include "engine/ExactArithmetic.h"

namespace zarvik::maths {

double hypot(double x, double y) {
  double a = std::fabs(x);
  double b = std::fabs(y);
  if (std::isinf(a) || std::isinf(b)) return INFINITY;
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a < b) std::swap(a, b);
  // b below 2^-60 of a changes nothing after rounding.
  if (b == 0 || b < a * 0x1p-60) return a + b;
  // Scaling by a power of two keeps the squares and their errors normal.
  double scale = 1.0;
  if (a > 0x1p+300) {
    a *= 0x1p-600;
    b *= 0x1p-600;
    scale = 0x1p+600;
  } else if (a < 0x1p-300) {
    a *= 0x1p+600;
    b *= 0x1p+600;
    scale = 0x1p-600;
  }
  const exact::Double2 aa = exact::twoProduct(a, a);
  const exact::Double2 bb = exact::twoProduct(b, b);
  const exact::Double2 s = exact::fastTwoSum(aa.hi, bb.hi);
  const double lo = s.lo + (aa.lo + bb.lo);
  const double r = std::sqrt(s.hi);
  const exact::Double2 rr = exact::twoProduct(r, r);
  const double correction = (((s.hi - rr.hi) - rr.lo) + lo) / (2 * r);
  return (r + correction) * scale;
}

} // namespace zarvik::maths
