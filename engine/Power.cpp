// Binary powering on double pairs: every product keeps its rounding error, so
// the result is rounded once at the end.
#include "engine/Power.h"

#include <cmath>

#include "engine/ExactArithmetic.h"

namespace zarvik::maths {
namespace {

using exact::Double2;

// x^n for n >= 0 with plain products, for results outside the range where the
// pairs are exact.
double plainPower(double x, std::uint32_t n) {
  double result = 1.0;
  while (n > 0) {
    if (n & 1) result *= x;
    n >>= 1;
    if (n > 0) x *= x;
  }
  return result;
}

Double2 pairPower(double x, std::uint32_t n) {
  Double2 result{1.0, 0.0};
  Double2 base{x, 0.0};
  while (n > 0) {
    if (n & 1) result = exact::multiply(result, base);
    n >>= 1;
    if (n > 0) base = exact::multiply(base, base);
  }
  return result;
}

// Whether the pair arithmetic stays clear of overflow in its splits and of
// the subnormal range in its error terms.
bool safeRange(double v) { return std::fabs(v) < 0x1p+995 && std::fabs(v) > 0x1p-960; }

} // namespace

double pow(double x, std::int32_t n) {
  if (n == 0) return 1.0;
  if (n == 1) return x;
  const std::uint32_t magnitude = n < 0 ? 0u - std::uint32_t(n) : std::uint32_t(n);
  const double plain = plainPower(x, magnitude);
  if (!safeRange(x) || !safeRange(plain)) return n < 0 ? 1.0 / plain : plain;
  const Double2 p = pairPower(x, magnitude);
  if (n > 0) return p.hi + p.lo;
  // 1 / (hi + lo): the quotient of hi, corrected by the exact residual.
  const double q = 1.0 / p.hi;
  const Double2 back = exact::twoProduct(q, p.hi);
  return q + q * (((1.0 - back.hi) - back.lo) - q * p.lo);
}

} // namespace zarvik::maths
