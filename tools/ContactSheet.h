// Tiling pictures into one sheet.
#pragma once

#include <vector>

#include "tools/Picture.h"

namespace zarvik::tool {

// Tiles of one size, left to right from the top row, `gap` pixels of dark
// grey between and around them.
Picture tile(const std::vector<Picture> &tiles, int columns, int gap);

} // namespace zarvik::tool
