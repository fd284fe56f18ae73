#pragma once

#include <cstdint>

#include "engine/Settings.h"

namespace zarvik {

inline constexpr int lookCount = 12;

// Name of look 0..11; throws std::out_of_range("Preset index") otherwise.
const char *presetName(std::int32_t index);
// Complete settings record of look 0..11; throws as presetName.
Settings preset(std::int32_t index);

} // namespace zarvik
