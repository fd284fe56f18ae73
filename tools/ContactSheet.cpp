/*
 * Lays equally sized pictures out in a grid: the whole sheet is filled with opaque grey first,
 * then each tile is made opaque and copied over it row by row.
 */
#include "tools/ContactSheet.h"

#include <algorithm>

namespace zarvik::tool {

Picture tile(const std::vector<Picture> &tiles, int columns, int gap) {
  if (tiles.empty() || columns <= 0) throw Failure("nothing to tile");
  const int w = tiles.front().width, h = tiles.front().height;
  for (const Picture &t : tiles)
    if (t.width != w || t.height != h) throw Failure("contact sheet tiles differ in size");
  const int count = int(tiles.size());
  // Rounds up: 10 tiles in 4 columns make (10 + 3) / 4 = 3 rows, and the two places left over stay
  // grey.
  const int rows = (count + columns - 1) / columns;
  Picture sheet(columns * w + (columns + 1) * gap, rows * h + (rows + 1) * gap, Alpha::Opaque);
  for (std::size_t i = 0; i < sheet.samples.size(); i += 4) {
    std::fill_n(sheet.samples.begin() + std::ptrdiff_t(i), 3, 0.1f);
    sheet.samples[i + 3] = 1.0f;
  }
  for (int i = 0; i < count; ++i) {
    const Picture t = convertAlpha(tiles[std::size_t(i)], Alpha::Opaque);
    // With w = 100, gap = 8 and 4 columns, i = 5 falls in column 1, at x0 = 8 + 108 = 116.
    const int x0 = gap + (i % columns) * (w + gap);
    // Rows run bottom-up, so the first row of tiles sits at the top.
    const int y0 = gap + (rows - 1 - i / columns) * (h + gap);
    for (int y = 0; y < h; ++y)
      std::copy_n(t.row(y), std::size_t(w) * 4, sheet.at(x0, y0 + y));
  }
  return sheet;
}

} // namespace zarvik::tool
