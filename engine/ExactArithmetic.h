// Error-free transformations of doubles: a sum or a product as a rounded
// result plus its exact rounding error. Built from additions and
// multiplications only (no fused multiply-add), so they give the same bits on
// every processor and library; the engine's own maths functions carry their
// extra precision through these.
#pragma once

namespace zarvik::exact {

// A value held as hi + lo with |lo| at most half an ulp of hi.
struct Double2 {
  double hi;
  double lo;
};

// a + b exactly, for any a and b (no overflow).
inline Double2 twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, when |a| >= |b| or a is 0.
inline Double2 fastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a as two halves of 26 significant bits each (|a| below 2^996).
inline Double2 split(double a) {
  const double c = 134217729.0 * a; // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// a * b exactly, while neither the product nor its error leaves the normal
// range and both factors are below 2^996.
inline Double2 twoProduct(double a, double b) {
  const double p = a * b;
  const Double2 x = split(a);
  const Double2 y = split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// a * a exactly, under the same conditions (one split instead of two).
inline Double2 twoSquare(double a) {
  const double p = a * a;
  const Double2 x = split(a);
  return {p, ((x.hi * x.hi - p) + 2 * (x.hi * x.lo)) + x.lo * x.lo};
}

// (a.hi + a.lo) * (b.hi + b.lo) to about 104 bits.
inline Double2 multiply(Double2 a, Double2 b) {
  const Double2 p = twoProduct(a.hi, b.hi);
  return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

} // namespace zarvik::exact
