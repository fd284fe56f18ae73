#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/Numeric.h"
#include "engine/Settings.h"

namespace zarvik {

// Seed of every per-frame pattern; constant over each run of `hold` frames.
inline std::uint32_t frameSeed(const Settings &s, double time) {
  return hash32(std::uint32_t(s.seed) ^ wrap32(std::floor(time / std::max(s.hold, 1))));
}

} // namespace zarvik
