#include "engine/Rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zarvik {
namespace {

bool sameBits(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(Rounding, MatchesStdRoundOnEdges) {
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
    EXPECT_TRUE(sameBits(roundHalfAway(v), std::round(v))) << v;
}

// Every float bit pattern of one stride over the whole range, both signs.
TEST(Rounding, MatchesStdRoundAcrossTheRange) {
  for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << 32); bits += 997) {
    const float v = std::bit_cast<float>(std::uint32_t(bits));
    ASSERT_TRUE(sameBits(roundHalfAway(v), std::round(v))) << v;
  }
}

} // namespace
} // namespace zarvik
