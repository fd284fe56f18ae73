/*
 * Compares roundHalfAway() bit by bit with a reference built from truncation and the exact
 * fraction, first on hand-picked floats, then on a sweep over the float bit patterns. Doubles are
 * checked against written-out results instead. Comparing bits also catches a lost sign of zero.
 */
#include "engine/Rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "tests/engine/Support.h"

namespace zarvik {
namespace {

template <class T> bool sameBits(T a, T b) {
  // NaN payloads may differ, so two NaNs match here; 0.0 and -0.0 do not.
  if (std::isnan(a) && std::isnan(b)) return true;
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
}

TEST(Rounding, MatchesTheReferenceOnEdges) {
  // 0.49999997 is the float just below one half: adding 0.5 and truncating would wrongly give 1.
  // 8388607.5 is the largest float with a fraction; from 8388608 on, values are whole and must
  // come back unchanged.
  const float edges[] = {0.0f,
                         -0.0f,
                         0.5f,
                         -0.5f,
                         0.49999997f,
                         -0.49999997f,
                         1.5f,
                         -1.5f,
                         2.5f,
                         -2.5f,
                         0.3f,
                         -0.3f,
                         8388607.5f,
                         -8388607.5f,
                         8388608.0f,
                         16777215.0f,
                         3.0e9f,
                         -3.0e9f,
                         std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (float v : edges)
    EXPECT_TRUE(sameBits(roundHalfAway(v), test::roundReference(v))) << v;
}

// Every float bit pattern of one stride over the whole range, both signs.
TEST(Rounding, MatchesTheReferenceAcrossTheRange) {
  // The counter has 64 bits because the bound 2^32 does not fit in 32; step 997 visits about 4.3
  // million patterns.
  for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << 32); bits += 997) {
    const float v = std::bit_cast<float>(std::uint32_t(bits));
    ASSERT_TRUE(sameBits(roundHalfAway(v), test::roundReference(v))) << v;
  }
}

TEST(Rounding, DoublesRoundHalvesAwayFromZero) {
  // 4503599627370495.5 is 2^52 - 0.5, the largest double with a fraction, and -0.49999999999999994
  // must keep its sign as -0.0.
  struct Case {
    double v, rounded;
  } cases[] = {{0.49999999999999994, 0.0},
               {-0.49999999999999994, -0.0},
               {0.5, 1.0},
               {-0.5, -1.0},
               {2.5, 3.0},
               {-2.5, -3.0},
               {1.4999999999999998, 1.0},
               {4503599627370495.5, 4503599627370496.0},
               {4503599627370497.0, 4503599627370497.0},
               {-0.0, -0.0},
               {1e300, 1e300},
               {std::numeric_limits<double>::denorm_min(), 0.0}};
  for (const Case &c : cases)
    EXPECT_TRUE(sameBits(roundHalfAway(c.v), c.rounded)) << c.v;
  EXPECT_TRUE(std::isnan(roundHalfAway(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(roundHalfAway(-std::numeric_limits<double>::infinity()),
            -std::numeric_limits<double>::infinity());
}

} // namespace
} // namespace zarvik
