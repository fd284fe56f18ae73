// The reduction of large angles: the product of x with the binary digits of
// 2/pi around x's exponent is formed exactly in integers.
#include "engine/QuarterTurns.h"

#include <array>
#include <cmath>
#include <cstring>

namespace zarvik::maths {
namespace {

using exact::Double2;

constexpr Double2 halfPi{0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};

// 2/pi = sum of digits[j] * 2^(-32 (j + 1)): 1280 bits, enough for the
// largest double's exponent and 256 bits below it.
constexpr std::array<std::uint32_t, 40> digits = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d};

constexpr int windowWords = 8;

// Bits [at, at + 64) of the little-endian number limbs (zero outside it).
template <std::size_t n> std::uint64_t bitsAt(const std::array<std::uint32_t, n> &limbs, int at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 3; ++i) {
    const int limb = at / 32 + i;
    if (limb >= 0 && limb < int(n)) {
      const int shift = i * 32 - at % 32;
      const std::uint64_t w = limbs[std::size_t(limb)];
      if (shift >= 0)
        v |= shift < 64 ? w << shift : 0;
      else
        v |= w >> -shift;
    }
  }
  return v;
}

// The 53-bit integer m and exponent e with |x| = m * 2^e.
void decompose(double x, std::uint64_t &m, int &e) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int biased = int((bits >> 52) & 0x7ff);
  m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  e = biased - 1075;
}

// m times the window of digits starting at word first, exactly.
std::array<std::uint32_t, windowWords + 2> windowProduct(std::uint64_t m, int first) {
  std::array<std::uint32_t, windowWords + 2> p{};
  const std::array<std::uint64_t, 2> factor = {m & 0xffffffffu, m >> 32};
  for (std::size_t j = 0; j < factor.size(); ++j) {
    std::uint64_t carry = 0;
    // Word windowWords - 1 - i of the window is limb i of its integer value.
    for (std::size_t i = 0; i < std::size_t(windowWords); ++i) {
      const std::uint64_t d = digits[std::size_t(first + windowWords - 1) - i];
      const std::uint64_t t = factor[j] * d + p[i + j] + carry; // below 2^64
      p[i + j] = std::uint32_t(t);
      carry = t >> 32;
    }
    p[std::size_t(windowWords) + j] = std::uint32_t(carry);
  }
  return p;
}

// 2^k for k in the normal range, without the C runtime.
double powerOfTwo(int k) {
  const std::uint64_t bits = std::uint64_t(k + 1023) << 52;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A 192-bit fraction in [-1/2, 1/2) (f1 the top word, two's complement) as a
// double pair.
Double2 fractionValue(std::uint64_t f1, std::uint64_t f2, std::uint64_t f3) {
  const bool negative = (f1 >> 63) != 0;
  if (negative) { // 2^192 - f
    f3 = ~f3 + 1;
    f2 = ~f2 + (f3 == 0 ? 1 : 0);
    f1 = ~f1 + (f3 == 0 && f2 == 0 ? 1 : 0);
  }
  // Normalise so that the top word holds the leading bit.
  int shift = 0;
  while (f1 == 0 && shift < 128) {
    f1 = f2;
    f2 = f3;
    f3 = 0;
    shift += 64;
  }
  if (f1 == 0) return {0, 0};
  int lead = 0;
  while (!(f1 >> 63)) {
    f1 = (f1 << 1) | (f2 >> 63);
    f2 = (f2 << 1) | (f3 >> 63);
    f3 <<= 1;
    ++lead;
  }
  shift += lead;
  const double hi = double(f1 >> 11) * powerOfTwo(-53 - shift);
  const std::uint64_t next = ((f1 & 0x7ff) << 42) | (f2 >> 22);
  const double lo = double(next) * powerOfTwo(-106 - shift);
  const Double2 f = exact::fastTwoSum(hi, lo);
  return negative ? Double2{-f.hi, -f.lo} : f;
}

QuarterTurns large(double x) {
  std::uint64_t m;
  int e;
  decompose(x, m, e);
  // Digits whose product with m is a multiple of 4 are left out.
  const int first = e >= 2 ? (e - 2) / 32 : 0;
  const auto p = windowProduct(m, first);
  // The binary point of x * 2/pi lies before bit point of p.
  const int point = 32 * (first + windowWords) - e;
  std::uint32_t quarter = std::uint32_t(bitsAt(p, point) & 3);
  std::uint64_t f1 = bitsAt(p, point - 64);
  if (f1 >> 63) ++quarter; // a fraction of a half or more counts as the next turn
  const Double2 fraction = fractionValue(f1, bitsAt(p, point - 128), bitsAt(p, point - 192));
  const Double2 r = exact::multiply(fraction, halfPi);
  return {std::int32_t(quarter & 3), r};
}

} // namespace

QuarterTurns reduceLargeQuarterTurns(double x) {
  QuarterTurns q = large(std::fabs(x));
  if (x < 0) q = {std::int32_t((4 - q.quarter) & 3), {-q.rest.hi, -q.rest.lo}};
  return q;
}

} // namespace zarvik::maths
