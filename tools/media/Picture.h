// The tool's own picture: float RGBA, rows bottom-up like the host canvas
// (row 0 is the lowest row), with the alpha convention it was read in.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/media/Failure.h"

namespace zarvik::tool {

enum class Alpha {
  Opaque,        // alpha is 1 everywhere
  Straight,      // colour not multiplied by alpha (PNG, video)
  Premultiplied, // colour multiplied by alpha (EXR)
};

struct Picture {
  int width = 0;
  int height = 0;
  Alpha alpha = Alpha::Opaque;
  std::vector<float> samples; // 4 per pixel, R G B A

  Picture() = default;
  Picture(int width, int height, Alpha alpha = Alpha::Opaque);

  float *row(int y) { return samples.data() + std::size_t(y) * std::size_t(width) * 4; }
  const float *row(int y) const { return samples.data() + std::size_t(y) * std::size_t(width) * 4; }
  float *at(int x, int y) { return row(y) + std::size_t(x) * 4; }
  const float *at(int x, int y) const { return row(y) + std::size_t(x) * 4; }
};

// Float RGBA rows, row 0 the lowest, `stride` floats apart: the memory of a
// picture or of another image the pixels are written into.
struct PixelRows {
  float *base = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;

  float *row(int y) const { return base + std::ptrdiff_t(y) * stride; }
};

// Where a frame of width x height is written.
using RowsFor = std::function<PixelRows(int width, int height)>;

// The rows of a picture.
inline PixelRows rowsOf(Picture &p) {
  return {p.samples.data(), std::ptrdiff_t(p.width) * 4, p.width, p.height};
}

// Opaque when every alpha is exactly 1, else the given state.
Alpha detectAlpha(const Picture &picture, Alpha otherwise);
// The same picture in another alpha state; Opaque forces alpha to 1.
Picture convertAlpha(Picture picture, Alpha target);
// Area-weighted reduction to width x height (a render-scale proxy).
Picture downscale(const Picture &picture, int width, int height);
// The picture turned clockwise by 90, 180 or 270 degrees as it is shown.
Picture rotateClockwise(const Picture &picture, int degrees);
// Text such as "640x360".
std::string sizeText(int width, int height);

} // namespace zarvik::tool
