// Digests of the engine's maths functions over a fixed sweep of arguments
// (small, moderate, huge and next to quarter turns): the functions give the
// same bits on every system, which the digest tests and the digest check
// program confirm wherever they run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvik::test {

struct MathsDigest {
  std::string name;
  std::uint64_t value;    // of this build
  std::uint64_t expected; // the golden value
};

const std::vector<MathsDigest> &mathsDigests();

} // namespace zarvik::test
