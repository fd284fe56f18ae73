// The seeded hashes behind every random pattern. Header-only and free of the
// rest of the engine, so the tools' built-in clip draws its texture with the
// same functions.
#pragma once

#include <cstdint>

namespace zarvik {

// 32-bit integer mixer (lowbias32); hash32(0) is 0.
constexpr std::uint32_t hash32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Top 24 bits of a hash as a float in [0, 1); exact.
constexpr float toUnit(std::uint32_t h) { return float(h >> 8) * (1.0f / 16777216.0f); }

constexpr std::uint32_t cellHash(std::uint32_t seed, std::uint32_t x, std::uint32_t y,
                                 std::uint32_t salt) {
  return hash32(seed ^ hash32(x) ^ hash32(y + 0x9e3779b9u) ^ salt);
}

} // namespace zarvik
