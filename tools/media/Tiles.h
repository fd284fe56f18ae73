// Tiling pictures into one sheet, and labelling its tiles.
#pragma once

#include <string>
#include <vector>

#include "tools/media/Picture.h"

namespace zarvik::tool {

// Tiles of one size, left to right from the top row, `gap` pixels of dark
// grey between and around them.
Picture tile(const std::vector<Picture> &tiles, int columns, int gap);

// The tile size that keeps a sheet of `columns` tiles of width x height at
// most maxWidth pixels wide (the same size when it already fits).
struct TileSize {
  int width, height;
};
TileSize fitTiles(int width, int height, int columns, int gap, int maxWidth);

// Writes each label into the top left corner of its tile of the sheet
// stored at png, using ffmpeg's text renderer; false when that is not
// available (the sheet is then left as it was).
bool labelTiles(const std::string &png, const std::vector<std::string> &labels, TileSize size,
                int columns, int gap);

} // namespace zarvik::tool
