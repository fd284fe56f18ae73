/*
 * Converts planar AVFrame pictures to the float RGBA Picture and back, for YUV planes and for GBR
 * planes. The four entry points pick the sample type from the depth, one byte up to 8 bits and two
 * bytes above, and the YUV pair also derives a matrix and code levels from the colour tags. The
 * loops then handle one pixel at a time and turn the rows over, since the frame's first row is the
 * Picture's last. Chroma is read and written at the same x and y as luma, so its planes must be
 * full size. Nothing is allocated here: the caller supplies both sides, already sized.
 */
#include "tools/YuvRgb.h"

#include <cstdint>
#include <cstring>

namespace zarvik::tool {

namespace {

struct Matrix {
  float kr, kb;
};

// BT.601 for a matrix that is not named.
Matrix matrixOf(const std::string &name) {
  if (name == "bt709") return {0.2126f, 0.0722f};
  if (name == "bt2020nc" || name == "bt2020c") return {0.2627f, 0.0593f};
  if (name == "smpte240m") return {0.212f, 0.087f};
  if (name == "fcc") return {0.30f, 0.11f};
  return {0.299f, 0.114f};
}

// Sample code c maps to (c - offset) * gain.
struct Levels {
  float yOffset, yGain, cOffset, cGain, maximum;
};

Levels levelsOf(const ColourTags &tags, int bits) {
  // At 10 bits step is 4 and maximum 1023, so limited luma runs from 64 to 64 + 219 * 4 = 940 and
  // chroma is centred on 512. The shift needs bits to be at least 8. Any range tag other than
  // "pc", an empty one included, gets the limited levels.
  const float step = float(1 << (bits - 8)), maximum = float((1 << bits) - 1);
  if (tags.range == "pc") return {0, 1 / maximum, float(1 << (bits - 1)), 1 / maximum, maximum};
  return {16 * step, 1 / (219 * step), 128 * step, 1 / (224 * step), maximum};
}

template <typename T> float sample(const AVFrame &f, int plane, int x, int y) {
  // linesize counts bytes, so the row offset is added before the cast to T. Widening y first keeps
  // the product from overflowing an int.
  const auto *row =
      reinterpret_cast<const T *>(f.data[plane] + std::ptrdiff_t(y) * f.linesize[plane]);
  return float(row[x]);
}

template <typename T> void store(AVFrame &f, int plane, int x, int y, double v, float maximum) {
  auto *row = reinterpret_cast<T *>(f.data[plane] + std::ptrdiff_t(y) * f.linesize[plane]);
  // Rounded half up in double, as the image files round, and clamped to the
  // sample's codes (NaN as 0).
  const double r = v + 0.5;
  // Both limits are tested before the cast, because converting a double that T cannot hold is
  // undefined.
  row[x] = !(r > 0) ? T(0) : r >= maximum ? T(maximum) : T(r);
}

// Clamps to 0..1; the negated test sends NaN to 0 as well.
float unit(float v) { return !(v > 0) ? 0.0f : v < 1 ? v : 1.0f; }

template <typename T> void toRgb(const AVFrame &yuv, const Levels &l, Matrix m, Picture &out) {
  const float kg = 1 - m.kr - m.kb;
  // These undo the scaling of the colour differences: for bt709, rv is 2 * (1 - 0.2126) = 1.5748
  // and bu is 1.8556.
  const float rv = 2 * (1 - m.kr), bu = 2 * (1 - m.kb);
  const bool alpha = out.alpha != Alpha::Opaque;
  for (int y = 0; y < out.height; ++y) {
    float *dst = out.row(out.height - 1 - y);
    for (int x = 0; x < out.width; ++x) {
      const float luma = (sample<T>(yuv, 0, x, y) - l.yOffset) * l.yGain;
      const float cb = (sample<T>(yuv, 1, x, y) - l.cOffset) * l.cGain;
      const float cr = (sample<T>(yuv, 2, x, y) - l.cOffset) * l.cGain;
      const float r = luma + rv * cr, b = luma + bu * cb;
      // Green is solved from the luma sum with r and b not yet clamped; clamping them first would
      // shift green for colours outside 0..1.
      const float g = (luma - m.kr * r - m.kb * b) / kg;
      float *p = dst + 4 * std::size_t(x);
      p[0] = unit(r);
      p[1] = unit(g);
      p[2] = unit(b);
      // Alpha spans all codes even when luma has limited levels. Plane 3 must exist whenever the
      // Picture is not marked opaque.
      p[3] = alpha ? sample<T>(yuv, 3, x, y) / l.maximum : 1.0f;
    }
  }
}

template <typename T> void toYuv(const Picture &in, const Levels &l, Matrix m, AVFrame &yuv) {
  const float kg = 1 - m.kr - m.kb;
  const float rv = 2 * (1 - m.kr), bu = 2 * (1 - m.kb);
  const bool alpha = yuv.data[3] != nullptr;
  for (int y = 0; y < in.height; ++y) {
    const float *src = in.row(in.height - 1 - y);
    for (int x = 0; x < in.width; ++x) {
      const float *p = src + 4 * std::size_t(x);
      const float r = unit(p[0]), g = unit(p[1]), b = unit(p[2]);
      const float luma = m.kr * r + kg * g + m.kb * b;
      // In 8-bit limited levels white gives 219 + 16 = 235, and any grey gives chroma 128. With
      // full range, pure blue reaches 127.5 + 128 = 255.5, which store() holds at 255.
      store<T>(yuv, 0, x, y, luma / l.yGain + l.yOffset, l.maximum);
      store<T>(yuv, 1, x, y, (b - luma) / bu / l.cGain + l.cOffset, l.maximum);
      store<T>(yuv, 2, x, y, (r - luma) / rv / l.cGain + l.cOffset, l.maximum);
      if (alpha) store<T>(yuv, 3, x, y, double(unit(p[3])) * l.maximum, l.maximum);
    }
  }
}

// Planes of gbrp: G, B, R, A.
constexpr int gbrPlane[4] = {2, 0, 1, 3};

template <typename T> void fromGbr(const AVFrame &f, float maximum, Picture &out) {
  const bool alpha = out.alpha != Alpha::Opaque;
  for (int y = 0; y < out.height; ++y) {
    float *dst = out.row(out.height - 1 - y);
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c)
        dst[4 * x + c] = c == 3 && !alpha ? 1.0f : sample<T>(f, gbrPlane[c], x, y) / maximum;
  }
}

template <typename T> void toGbr(const Picture &in, float maximum, AVFrame &f) {
  // The frame decides here: without a fourth plane the Picture's alpha is dropped.
  const int channels = f.data[3] ? 4 : 3;
  for (int y = 0; y < in.height; ++y) {
    const float *src = in.row(in.height - 1 - y);
    for (int x = 0; x < in.width; ++x)
      for (int c = 0; c < channels; ++c)
        store<T>(f, gbrPlane[c], x, y, double(unit(src[4 * x + c])) * maximum, maximum);
  }
}

} // namespace

void yuvToRgb(const AVFrame &yuv, int bits, const ColourTags &tags, Picture &out) {
  const Levels l = levelsOf(tags, bits);
  if (bits > 8)
    toRgb<std::uint16_t>(yuv, l, matrixOf(tags.matrix), out);
  else
    toRgb<std::uint8_t>(yuv, l, matrixOf(tags.matrix), out);
}

void rgbToYuv(const Picture &in, int bits, const ColourTags &tags, AVFrame &yuv) {
  const Levels l = levelsOf(tags, bits);
  if (bits > 8)
    toYuv<std::uint16_t>(in, l, matrixOf(tags.matrix), yuv);
  else
    toYuv<std::uint8_t>(in, l, matrixOf(tags.matrix), yuv);
}

void gbrToRgb(const AVFrame &gbr, int bits, Picture &out) {
  const float maximum = float((1 << bits) - 1);
  if (bits > 8)
    fromGbr<std::uint16_t>(gbr, maximum, out);
  else
    fromGbr<std::uint8_t>(gbr, maximum, out);
}

void rgbToGbr(const Picture &in, int bits, AVFrame &gbr) {
  const float maximum = float((1 << bits) - 1);
  if (bits > 8)
    toGbr<std::uint16_t>(in, maximum, gbr);
  else
    toGbr<std::uint8_t>(in, maximum, gbr);
}

} // namespace zarvik::tool
