#pragma once

#include <array>
#include <cstdint>

#include "engine/Settings.h"

namespace zarvik {

// The eight processing stages; the value is also the tie-break rank.
enum class Stage : std::int32_t {
  Cadence,
  Temporal,
  Feedback,
  Sort,
  Warp,
  Analogue,
  Compression,
  Resolution
};

constexpr std::size_t stageCount = 8;

// The stages sorted by their order fields: lower positions first, equal
// positions in Stage order. Out-of-range positions are compared as they are.
std::array<Stage, stageCount> stageOrder(const Settings &s);

} // namespace zarvik
