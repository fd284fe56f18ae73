/*
 * Runs a table of maths functions, each over 20000 arguments derived from hashed indices, and
 * folds the raw bits of the results into a 64-bit digest paired with its expected value. The work
 * is done once, on the first call, and later calls return a reference to the same list.
 */
#include "tests/engine/MathsDigests.h"

#include <bit>

#include "engine/Hypotenuse.h"
#include "engine/Numeric.h"
#include "engine/Power.h"
#include "engine/Rounding.h"
#include "engine/Trigonometry.h"

namespace zarvik::test {
namespace {

struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void add(double v) {
    // Taking the bytes by shifts, lowest first, makes the digest independent of the machine's byte
    // order; 0.0 and -0.0 still count as different results.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) {
      h ^= (bits >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  }
};

// Arguments from hashes: a signed unit value times a scale of 2^-30 ... 2^1000.
double argument(std::uint32_t i) {
  const double unit = 2.0 * toUnit(hash32(i)) - 1.0;
  // The remainder is at most 1030, so at most one of the two loops below does any work; doubling
  // and halving keep scale an exact power of two.
  const int exponent = int(hash32(i + 0x5bd1e995u) % 1031) - 30;
  double scale = 1;
  for (int k = 0; k < exponent; ++k)
    scale *= 2;
  for (int k = 0; k > exponent; --k)
    scale /= 2;
  return unit * scale;
}

struct Case {
  const char *name;
  double (*f)(std::uint32_t);
  std::uint64_t expected;
};

const Case cases[] = {
    {"sin", [](std::uint32_t i) { return maths::sin(argument(i)); }, 0x88aa41618fdc7f7eull},
    {"cos", [](std::uint32_t i) { return maths::cos(argument(i)); }, 0xc787975ca100b123ull},
    {"sin near", [](std::uint32_t i) { return maths::sin(argument(i) * 0x1p-950); },
     0x6246e4d49c703fb5ull},
    {"pow",
     [](std::uint32_t i) {
       return maths::pow(1 + 0.2 * (2.0 * toUnit(hash32(i)) - 1.0), std::int32_t(i % 9) - 4);
     },
     0x13aea2c8af5dd7d7ull},
    {"hypot",
     [](std::uint32_t i) { return maths::hypot(argument(i) * 0x1p-980, argument(~i) * 0x1p-980); },
     0x05b3293a38bee789ull},
    {"round", [](std::uint32_t i) { return roundHalfAway(argument(i) * 0x1p-980); },
     0xffad0b5bcb3a0a35ull},
};

} // namespace

const std::vector<MathsDigest> &mathsDigests() {
  static const std::vector<MathsDigest> list = [] {
    std::vector<MathsDigest> out;
    for (const Case &c : cases) {
      Fnv d;
      for (std::uint32_t i = 0; i < 20000; ++i)
        d.add(c.f(i));
      out.push_back({c.name, d.h, c.expected});
    }
    return out;
  }();
  return list;
}

} // namespace zarvik::test
