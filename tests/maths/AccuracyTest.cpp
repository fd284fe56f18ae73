// The engine's sine, cosine, whole power and hypotenuse against MPFR at 256
// bits: a table of hard cases, then a dense sweep of the domain each call site
// uses. Each test prints its largest error and where it occurs.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/Hypotenuse.h"
#include "engine/Power.h"
#include "engine/Trigonometry.h"

namespace zarvik::maths {
namespace {

// A double carries 53 bits, so the rounding of the reference itself is far too small to show in an
// error measured in ulps.
constexpr mpfr_prec_t precision = 256;

// Owns one MPFR number from construction to destruction. A copy would share the same digits in
// memory and clear them twice, so copying is deleted.
class Big {
public:
  Big() { mpfr_init2(v, precision); }
  ~Big() { mpfr_clear(v); }
  Big(const Big &) = delete;
  Big &operator=(const Big &) = delete;
  mpfr_t v;
};

// |computed - exact| in units of the last place of the exact value rounded to
// a double (subnormal spacing below the normal range).
double ulpError(double computed, const mpfr_t exact) {
  // A NaN would lose every comparison in Worst::take() and go unnoticed; an infinite error is
  // always recorded.
  if (std::isnan(computed)) return std::numeric_limits<double>::infinity();
  // Beyond the largest double the right answer is an infinity of that sign.
  if (std::isinf(computed)) return computed == mpfr_get_d(exact, MPFR_RNDN) ? 0.0 : INFINITY;
  Big diff, ulp;
  mpfr_sub_d(diff.v, exact, computed, MPFR_RNDN);
  mpfr_abs(diff.v, diff.v, MPFR_RNDN);
  // MPFR scales the significand to [0.5, 1), so 1.0 has exponent 1 and the unit is 2^(1 - 53) =
  // 2^-52, the spacing of doubles just above 1. The clamp holds the unit at 2^-1074, the subnormal
  // spacing, and zero, which has no exponent, gets that unit too.
  const long e = mpfr_zero_p(exact) ? -1074 : std::max(long(mpfr_get_exp(exact)) - 53, -1074L);
  mpfr_set_ui_2exp(ulp.v, 1, e, MPFR_RNDN);
  mpfr_div(diff.v, diff.v, ulp.v, MPFR_RNDN);
  // Rounded up, so that an error slightly over one ulp cannot turn into exactly 1.0 here and pass
  // the limit.
  return mpfr_get_d(diff.v, MPFR_RNDU);
}

// Keeps the first argument that reached the largest error. If every result is exact, the place
// stays empty.
struct Worst {
  double ulps = 0;
  std::string where;
  void take(double e, const std::string &at) {
    if (e > ulps) {
      ulps = e;
      where = at;
    }
  }
};

// Seventeen significant digits are enough to read back the very same double, so a printed argument
// reproduces its case.
std::string show(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

using Unary = double (*)(double);
using Reference = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// The argument fits exactly into 256 bits, so f and the reference work on the same number and the
// conversion adds no error.
double unaryError(Unary f, Reference ref, double x) {
  Big in, out;
  mpfr_set_d(in.v, x, MPFR_RNDN);
  ref(out.v, in.v, MPFR_RNDN);
  return ulpError(f(x), out.v);
}

// The doubles nearest to k * pi/2, where the reduction loses the most bits.
std::vector<double> nearQuarterTurns(std::int64_t from, std::int64_t to, std::int64_t step) {
  std::vector<double> v;
  Big q;
  for (std::int64_t k = from; k <= to; k += step) {
    mpfr_const_pi(q.v, MPFR_RNDN);
    mpfr_mul_si(q.v, q.v, long(k), MPFR_RNDN);
    mpfr_div_2ui(q.v, q.v, 1, MPFR_RNDN);
    const double x = mpfr_get_d(q.v, MPFR_RNDN);
    // The neighbours on both sides matter as much as the nearest double, since the reduced angle
    // is tiny there and may change sign. The directions 0 and 1e300 mean down and up only for
    // positive x, which holds as both callers start k at 1 or more.
    v.insert(v.end(), {x, std::nextafter(x, 0.0), std::nextafter(x, 1e300), -x});
  }
  return v;
}

std::vector<double> trigHardCases() {
  std::vector<double> v = {0.0,
                           -0.0,
                           1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           0x1p-27,
                           0x1.921fb54442d18p-1,
                           0x1.921fb54442d19p-1,
                           1.0,
                           1e22,
                           0x1p+1023,
                           std::numeric_limits<double>::max(),
                           6381956970095103.0 *
                               0x1p+797, // nearest of all doubles to a quarter turn
                           1.5e6,
                           std::nextafter(1.5e6, 0.0),
                           3.0e5,
                           1e9,
                           1e15,
                           0x1p+52,
                           0x1p+60};
  for (double x : nearQuarterTurns(1, 2000, 1))
    v.push_back(x);
  // The step is odd, so k still passes through all four quadrants: 2001, 2998, 3995 and 4992 leave
  // 1, 2, 3 and 0 when divided by 4.
  for (double x : nearQuarterTurns(2001, 4000000, 997))
    v.push_back(x);
  // The loop walks a copy, because push_back may move the storage of v and leave the loop's
  // iterators dangling.
  for (double x : std::vector<double>(v))
    v.push_back(-x);
  return v;
}

// Sort curves, wobble and scanline waves: frame times, columns and rows over
// scales give phases within a few hundred thousand radians; echo and shape
// angles lie within a few turns.
std::vector<double> trigSweep() {
  std::vector<double> v;
  // The fixed seed repeats the same arguments on each run with a given standard library, so a
  // reported worst case can be found again.
  std::mt19937_64 random(22);
  std::uniform_real_distribution<double> nearby(-64.0, 64.0), far(-4e5, 4e5), exponent(-30, 1020);
  for (int i = 0; i < 300000; ++i)
    v.push_back(nearby(random));
  for (int i = 0; i < 100000; ++i)
    v.push_back(far(random));
  // Drawing the exponent evenly, and not the value, gives small and huge sizes equal weight; a
  // uniform draw up to 2^1020 would hardly ever yield a small number. The sign alternates with i.
  for (int i = 0; i < 30000; ++i)
    v.push_back((i % 2 ? 1 : -1) * std::exp2(exponent(random)));
  return v;
}

// Runs through all arguments before the single check, so a failure names the worst argument and
// not merely the first bad one.
void expectWithinOneUlp(const char *name, Unary f, Reference ref, const std::vector<double> &xs) {
  Worst worst;
  for (double x : xs)
    worst.take(unaryError(f, ref, x), show(x));
  std::printf("%s: largest error %.3f ulp at x = %s (%zu arguments)\n", name, worst.ulps,
              worst.where.c_str(), xs.size());
  EXPECT_LE(worst.ulps, 1.0) << name << " at " << worst.where;
}

double engineSin(double x) { return maths::sin(x); }
double engineCos(double x) { return maths::cos(x); }

TEST(Accuracy, SineHardCases) {
  expectWithinOneUlp("sin, hard cases", engineSin, mpfr_sin, trigHardCases());
}
TEST(Accuracy, CosineHardCases) {
  expectWithinOneUlp("cos, hard cases", engineCos, mpfr_cos, trigHardCases());
}
TEST(Accuracy, SineSweep) { expectWithinOneUlp("sin, sweep", engineSin, mpfr_sin, trigSweep()); }
TEST(Accuracy, CosineSweep) { expectWithinOneUlp("cos, sweep", engineCos, mpfr_cos, trigSweep()); }

// Kept apart from the tables because ulpError() counts a NaN result as an infinite error, while
// here NaN is the right answer.
TEST(Accuracy, SineAndCosineOfNonFiniteAreNaN) {
  for (double x : {INFINITY, -INFINITY, NAN}) {
    EXPECT_TRUE(std::isnan(maths::sin(x)));
    EXPECT_TRUE(std::isnan(maths::cos(x)));
  }
}

// Results below the smallest normal double, about 2.2e-308, count as no error: 1e-150 cubed is
// skipped this way. Overflow is still judged: 1e150 cubed rounds to infinity, and the engine must
// return infinity as well.
double powerError(double x, std::int32_t n) {
  Big in, out;
  mpfr_set_d(in.v, x, MPFR_RNDN);
  mpfr_pow_si(out.v, in.v, n, MPFR_RNDN);
  // The promise covers normal results only.
  if (std::fabs(mpfr_get_d(out.v, MPFR_RNDN)) < std::numeric_limits<double>::min()) return 0;
  return ulpError(maths::pow(x, n), out.v);
}

void expectPowerWithinOneUlp(const char *name,
                             const std::vector<std::pair<double, std::int32_t>> &cases) {
  Worst worst;
  for (auto [x, n] : cases)
    worst.take(powerError(x, n), show(x) + "^" + std::to_string(n));
  std::printf("%s: largest error %.3f ulp at %s (%zu cases)\n", name, worst.ulps,
              worst.where.c_str(), cases.size());
  EXPECT_LE(worst.ulps, 1.0) << name << " at " << worst.where;
}

TEST(Accuracy, PowerHardCases) {
  std::vector<std::pair<double, std::int32_t>> cases;
  for (double x : {1.0, -1.0, 0.5, 2.0, 3.0, 0.1, 1.0000000000000002, 0.99999999999999989, 1.2, 0.8,
                   0.65, 1e-5, 1e5, -7.25, 1e150, 1e-150})
    for (std::int32_t n : {-64, -7, -3, -2, -1, 0, 1, 2, 3, 4, 5, 17, 64})
      cases.push_back({x, n});
  expectPowerWithinOneUlp("pow, hard cases", cases);
  // Cases with an infinite, NaN or zero operand or result are spelled out, as the value itself
  // matters here and not a distance in ulps. Anything to the power 0 is 1, even NaN.
  EXPECT_EQ(maths::pow(0.0, 0), 1.0);
  EXPECT_EQ(maths::pow(NAN, 0), 1.0);
  EXPECT_EQ(maths::pow(0.0, 3), 0.0);
  EXPECT_EQ(maths::pow(0.0, -1), INFINITY);
  EXPECT_EQ(maths::pow(1e200, 2), INFINITY);
  EXPECT_EQ(maths::pow(-2.0, 3), -8.0);
}

// Echo zoom (1 + zoom/100 with zoom in [-20, 20]) to the taps 1..4, and echo
// decay in [0, 1] to 0..3.
TEST(Accuracy, PowerSweep) {
  std::vector<std::pair<double, std::int32_t>> cases;
  std::mt19937_64 random(22);
  std::uniform_real_distribution<double> zoom(0.8, 1.2), decay(0.0, 1.0);
  for (int i = 0; i < 250000; ++i) {
    // The exponents cycle with i, so each of the four gets 62500 of the 250000 draws.
    cases.push_back({zoom(random), 1 + i % 4});
    cases.push_back({decay(random), i % 4});
  }
  expectPowerWithinOneUlp("pow, sweep", cases);
}

double hypotError(double x, double y) {
  Big a, b, out;
  mpfr_set_d(a.v, x, MPFR_RNDN);
  mpfr_set_d(b.v, y, MPFR_RNDN);
  mpfr_hypot(out.v, a.v, b.v, MPFR_RNDN);
  return ulpError(maths::hypot(x, y), out.v);
}

void expectHypotWithinOneUlp(const char *name,
                             const std::vector<std::pair<double, double>> &cases) {
  Worst worst;
  for (auto [x, y] : cases)
    worst.take(hypotError(x, y), "(" + show(x) + ", " + show(y) + ")");
  std::printf("%s: largest error %.3f ulp at %s (%zu cases)\n", name, worst.ulps,
              worst.where.c_str(), cases.size());
  EXPECT_LE(worst.ulps, 1.0) << name << " at " << worst.where;
}

TEST(Accuracy, HypotHardCases) {
  const double edges[] = {0.0,
                          1.0,
                          3.0,
                          4.0,
                          1e-310,
                          0x1p-1022,
                          0x1p-300,
                          0x1p+300,
                          1e300,
                          1e308,
                          std::numeric_limits<double>::max(),
                          1.0000000000000002,
                          0.7071067811865476,
                          1e-20,
                          1e20,
                          123456789.0,
                          0x1p-28, // where b stops counting against a = 1
                          0x1.0000000000001p-28,
                          0x1.fffffffffffffp-29,
                          0.9999999999999999,
                          2.0000000000000004};
  // Both orders of each pair are tried, and y is negated so that its sign has to be dropped. Only
  // the pair of two zeros is left out and checked below. With 1e308 twice the result, about
  // 1.41e308, is still finite although the squares overflow.
  std::vector<std::pair<double, double>> cases;
  for (double x : edges)
    for (double y : edges)
      if (x != 0 || y != 0) cases.push_back({x, -y});
  expectHypotWithinOneUlp("hypot, hard cases", cases);
  EXPECT_EQ(maths::hypot(0.0, -0.0), 0.0);
  // An infinite side makes the result infinite even when the other is NaN, as with the standard
  // hypot.
  EXPECT_EQ(maths::hypot(INFINITY, NAN), INFINITY);
  EXPECT_EQ(maths::hypot(NAN, -INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(maths::hypot(NAN, 1.0)));
}

// Motion vectors over render scales and selection shape coordinates over
// their half sizes: within a few ten thousand; both small and large values.
TEST(Accuracy, HypotSweep) {
  std::vector<std::pair<double, double>> cases;
  std::mt19937_64 random(22);
  std::uniform_real_distribution<double> near(-4.0, 4.0), wide(-2e4, 2e4), exponent(-1000, 1000);
  for (int i = 0; i < 500000; ++i)
    cases.push_back({near(random), near(random)});
  for (int i = 0; i < 200000; ++i)
    cases.push_back({wide(random), wide(random)});
  // Exponents up to 1000 either way reach sizes whose squares overflow or vanish, since a double
  // ends near 2^1024. A plain root of the sum of squares would fail here.
  for (int i = 0; i < 50000; ++i)
    cases.push_back({std::exp2(exponent(random)), std::exp2(exponent(random))});
  expectHypotWithinOneUlp("hypot, sweep", cases);
}

} // namespace
} // namespace zarvik::maths
