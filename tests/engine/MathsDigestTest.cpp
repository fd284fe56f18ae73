// Regenerate the maths digests (only for an intended change of the
// functions) with
//   ZARVIK_PRINT_DIGESTS=1 build/tests/zarvik_engine_tests --gtest_filter='Digest.Maths*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/engine/MathsDigests.h"

namespace zarvik::test {
namespace {

TEST(Digest, MathsFunctions) {
  const bool print = std::getenv("ZARVIK_PRINT_DIGESTS") != nullptr;
  for (const MathsDigest &d : mathsDigests()) {
    if (print)
      std::printf("    0x%016llxull, // %s\n", static_cast<unsigned long long>(d.value),
                  d.name.c_str());
    else
      EXPECT_EQ(d.value, d.expected) << d.name;
  }
}

} // namespace
} // namespace zarvik::test
