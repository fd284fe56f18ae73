/*
 * Builds a contact sheet in memory and, as a separate step, writes labels onto a sheet already
 * stored as a PNG. The two share only the grid arithmetic, so labelTiles() must get the same
 * columns and gap as tile(), and the size of the tiles as they were placed.
 */
#include "tools/media/Tiles.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tools/media/Process.h"

namespace zarvik::tool {

Picture tile(const std::vector<Picture> &tiles, int columns, int gap) {
  if (tiles.empty() || columns <= 0) throw Failure("nothing to tile");
  const int w = tiles.front().width, h = tiles.front().height;
  for (const Picture &t : tiles)
    if (t.width != w || t.height != h) throw Failure("contact sheet tiles differ in size");
  const int count = int(tiles.size());
  // Rounds up: 7 tiles in 3 columns take 3 rows, and the two cells left over stay grey.
  const int rows = (count + columns - 1) / columns;
  Picture sheet(columns * w + (columns + 1) * gap, rows * h + (rows + 1) * gap, Alpha::Opaque);
  for (std::size_t i = 0; i < sheet.samples.size(); i += 4) {
    std::fill_n(sheet.samples.begin() + std::ptrdiff_t(i), 3, 0.1f);
    sheet.samples[i + 3] = 1.0f;
  }
  for (int i = 0; i < count; ++i) {
    const Picture t = convertAlpha(tiles[std::size_t(i)], Alpha::Opaque);
    const int x0 = gap + (i % columns) * (w + gap);
    // Rows run bottom-up, so the first row of tiles sits at the top.
    const int y0 = gap + (rows - 1 - i / columns) * (h + gap);
    for (int y = 0; y < h; ++y)
      std::copy_n(t.row(y), std::size_t(w) * 4, sheet.at(x0, y0 + y));
  }
  return sheet;
}

TileSize fitTiles(int width, int height, int columns, int gap, int maxWidth) {
  // Takes the gaps off first, then rounds down so the sheet cannot exceed maxWidth. For 640x360
  // tiles, 4 columns, gap 8 and maxWidth 1000, this is (1000 - 40) / 4 = 240, and the tiles become
  // 240x135.
  const int widest = (maxWidth - (columns + 1) * gap) / columns;
  if (width <= widest) return {width, height};
  const int h = std::max(1, int((long long)height * widest / width));
  return {widest, h};
}

namespace {

// Letters, digits, spaces and a few marks are drawn; anything that the
// filter syntax could read as syntax is left out.
std::string drawable(const std::string &label) {
  // Characters left out leave no mark: "frame_12 (b)" is drawn as "frame12 b".
  std::string out;
  for (unsigned char c : label)
    if (std::isalnum(c) || c == ' ' || c == '-' || c == '.' || c == '+') out.push_back(char(c));
  return out;
}

} // namespace

bool labelTiles(const std::string &png, const std::vector<std::string> &labels, TileSize size,
                int columns, int gap) {
  const std::string ffmpeg = findProgram("ffmpeg");
  if (ffmpeg.empty()) return false;
  const int fontSize = std::clamp(size.height / 9, 9, 32);
  std::string filter;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const int x = gap + int(i % std::size_t(columns)) * (size.width + gap) + fontSize / 3;
    // Counted from the top, as the stored image is, where tile() counts its rows from the bottom.
    const int y = gap + int(i / std::size_t(columns)) * (size.height + gap) + fontSize / 3;
    filter += std::string(filter.empty() ? "" : ",") + "drawtext=expansion=none:text='" +
              drawable(labels[i]) + "':x=" + std::to_string(x) + ":y=" + std::to_string(y) +
              ":fontsize=" + std::to_string(fontSize) +
              ":fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=" +
              std::to_string(std::max(1, fontSize / 5));
  }
  const std::filesystem::path target(png);
  // ffmpeg reads png while it writes, so the result needs another name. The same directory lets
  // the rename replace the sheet without a copy, and the process id keeps two running processes
  // apart.
  const std::string labelled =
      (target.parent_path() / (".labelled-" + std::to_string(::getpid()) + ".png")).string();
  Child child({ffmpeg, "-v", "error", "-nostdin", "-y", "-i", "file:" + png, "-vf", filter,
               "-frames:v", "1", "file:" + labelled},
              false, false);
  std::error_code error;
  if (child.wait() != 0) {
    std::filesystem::remove(labelled, error);
    return false;
  }
  std::filesystem::rename(labelled, png, error);
  if (error) std::filesystem::remove(labelled, error);
  return !error;
}

} // namespace zarvik::tool
