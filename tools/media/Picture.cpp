/*
 * Does the pixel work on float RGBA pictures: alpha conversion, area-averaged reduction and
 * quarter turns. The public functions leave the caller's picture as it was and hand back a result
 * of their own. What the colours mean depends on the alpha tag, so convertAlpha changes samples
 * and tag together, and downscale goes through it before and after averaging. The weights for
 * downscale are worked out once per axis by spans and multiplied together for each pixel.
 */
#include "tools/media/Picture.h"

#include <algorithm>
#include <cmath>

namespace zarvik::tool {

Picture::Picture(int width, int height, Alpha alpha)
    : width(width), height(height), alpha(alpha),
      samples(std::size_t(width) * std::size_t(height) * 4, 0.0f) {}

// Stops at the first alpha that differs from 1, so one translucent pixel is enough to give the
// caller's state; a picture with no pixels counts as Opaque.
Alpha detectAlpha(const Picture &picture, Alpha otherwise) {
  for (std::size_t i = 3; i < picture.samples.size(); i += 4)
    if (picture.samples[i] != 1.0f) return otherwise;
  return Alpha::Opaque;
}

namespace {

void premultiply(Picture &p) {
  for (std::size_t i = 0; i < p.samples.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      p.samples[i + c] *= p.samples[i + 3];
}

void unpremultiply(Picture &p) {
  for (std::size_t i = 0; i < p.samples.size(); i += 4) {
    const float a = p.samples[i + 3];
    // Zero alpha has no recoverable colour and would divide by zero, so it becomes black; 0.25 at
    // alpha 0.5 becomes 0.5.
    for (std::size_t c = 0; c < 3; ++c)
      p.samples[i + c] = a > 0.0f ? p.samples[i + c] / a : 0.0f;
  }
}

} // namespace

Picture convertAlpha(Picture picture, Alpha target) {
  if (picture.alpha == target) return picture;
  // Going to Opaque overwrites alpha only and leaves the colours as they are. Coming from Opaque
  // needs no arithmetic, since alpha 1 makes both forms equal, and only the tag changes.
  if (target == Alpha::Opaque) {
    for (std::size_t i = 3; i < picture.samples.size(); i += 4)
      picture.samples[i] = 1.0f;
  } else if (picture.alpha == Alpha::Straight) {
    premultiply(picture); // Straight to Premultiplied
  } else if (picture.alpha == Alpha::Premultiplied) {
    unpremultiply(picture); // Premultiplied to Straight
  }
  picture.alpha = target;
  return picture;
}

namespace {

// Weights of the source cells [0, from) covered by destination cell i when
// from cells are squeezed into to cells.
struct Span {
  int first = 0;
  std::vector<float> weights;
};

std::vector<Span> spans(int from, int to) {
  std::vector<Span> out{std::size_t(to)};
  const double ratio = double(from) / double(to);
  // Squeezing 5 cells into 2 gives ratio 2.5: cell 0 covers 0 to 2.5 with weights 0.4, 0.4, 0.2
  // and cell 1 covers 2.5 to 5 with 0.2, 0.4, 0.4. Each set adds up to 1, so brightness is kept.
  for (int i = 0; i < to; ++i) {
    const double start = i * ratio, end = (i + 1) * ratio;
    Span &s = out[std::size_t(i)];
    s.first = int(std::floor(start));
    // The cap keeps rounding in end from reaching past the last source cell.
    const int last = std::min(from - 1, int(std::ceil(end)) - 1);
    for (int k = s.first; k <= last; ++k) {
      const double cover = std::min(end, double(k + 1)) - std::max(start, double(k));
      s.weights.push_back(float(cover / ratio));
    }
  }
  return out;
}

} // namespace

Picture downscale(const Picture &picture, int width, int height) {
  if (width == picture.width && height == picture.height) return picture;
  // Averaging happens on premultiplied colour so that transparent pixels do
  // not bleed their colour into their neighbours.
  const Alpha original = picture.alpha;
  const Picture source =
      convertAlpha(picture, original == Alpha::Straight ? Alpha::Premultiplied : original);
  const std::vector<Span> xs = spans(source.width, width), ys = spans(source.height, height);
  Picture out(width, height, source.alpha);
  for (int y = 0; y < height; ++y) {
    const Span &sy = ys[std::size_t(y)];
    for (int x = 0; x < width; ++x) {
      const Span &sx = xs[std::size_t(x)];
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t j = 0; j < sy.weights.size(); ++j)
        for (std::size_t i = 0; i < sx.weights.size(); ++i) {
          const float *p = source.at(sx.first + int(i), sy.first + int(j));
          const float w = sx.weights[i] * sy.weights[j];
          for (int c = 0; c < 4; ++c)
            sum[c] += w * p[c];
        }
      std::copy(sum, sum + 4, out.at(x, y));
    }
  }
  return convertAlpha(std::move(out), original);
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

Picture rotateClockwise(const Picture &in, int degrees) {
  if (degrees % 360 == 0) return in;
  const bool quarter = degrees % 180 != 0;
  Picture out(quarter ? in.height : in.width, quarter ? in.width : in.height, in.alpha);
  const int w = in.width, h = in.height;
  for (int r = 0; r < out.height; ++r)
    for (int x = 0; x < out.width; ++x) {
      // Rows count from the bottom, so at 90 degrees output (0, 0) reads input (w - 1, 0): the
      // bottom right corner moves to the bottom left.
      const float *src = degrees == 90    ? in.at(w - 1 - r, x)
                         : degrees == 180 ? in.at(w - 1 - x, h - 1 - r)
                                          : in.at(r, h - 1 - x);
      std::copy_n(src, 4, out.at(x, r));
    }
  return out;
}

} // namespace zarvik::tool
