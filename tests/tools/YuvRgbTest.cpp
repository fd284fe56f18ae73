// The 8-bit Y'CbCr conversions give every pixel the same bits whichever of
// their loops (one pixel, four or eight at a time) converts it: a row wide
// enough for the vector loops against the same pixels one to a row, where
// only the single-pixel loop runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/media/YuvRgb.h"

namespace zarvik::tool::test {

namespace {

struct Sample {
  std::uint8_t y, cb, cr;
};

// Every pair of two of the three codes, the third spread over its range by
// a hash of the two: 3 x 65536 samples, less one so that the row ends with
// a tail of three pixels after the vector loops.
std::vector<Sample> sweep() {
  std::vector<Sample> s;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const auto h = std::uint8_t(a * 7 + b * 13 + 5);
      s.push_back({std::uint8_t(a), std::uint8_t(b), h});
      s.push_back({std::uint8_t(a), h, std::uint8_t(b)});
      s.push_back({h, std::uint8_t(a), std::uint8_t(b)});
    }
  s.pop_back();
  return s;
}

FramePtr frame(AVPixelFormat format, int width, int height) {
  FramePtr f = newFrame();
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f.get(), 0) < 0) throw Failure("no frame memory");
  return f;
}

std::uint8_t &sample(AVFrame &f, int plane, int x, int y) {
  return f.data[plane][std::ptrdiff_t(y) * f.linesize[plane] + x];
}

bool same(const float *a, const float *b) { return std::memcmp(a, b, 4 * sizeof(float)) == 0; }

// The converted colours with values outside [0, 1] mixed in: each fifth
// pixel has one channel replaced.
Picture withOutliers(const Picture &rgb) {
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  const float odd[] = {-0.0f, -1e-30f, -0.25f, 1.0000001f, 7.5f, nan, inf, -inf, 0.5f / 255};
  Picture p = rgb;
  for (int x = 0; x < p.width; x += 5)
    p.at(x, 0)[(x / 5) % 3] = odd[(x / 15) % std::size(odd)];
  return p;
}

// The same pixels one to a row, bottom-up.
Picture column(const Picture &row) {
  Picture c(1, row.width);
  for (int x = 0; x < row.width; ++x)
    std::memcpy(c.at(0, row.width - 1 - x), row.at(x, 0), 4 * sizeof(float));
  return c;
}

struct Case {
  const char *what;
  ColourTags tags;
  AVPixelFormat format;
  int cx, cy;
};

TEST(YuvRgb, EveryLoopGivesTheBitsOfTheSinglePixelLoop) {
  const Case cases[] = {
      {"BT.709 limited, 4:4:4", {"bt709", "tv", "", ""}, AV_PIX_FMT_YUV444P, 0, 0},
      {"untagged (BT.601) full, 4:4:4", {"", "pc", "", ""}, AV_PIX_FMT_YUV444P, 0, 0},
      {"SMPTE 240M limited, 4:2:2", {"smpte240m", "tv", "", ""}, AV_PIX_FMT_YUV422P, 1, 0},
      {"BT.2020 full, 4:2:0", {"bt2020nc", "pc", "", ""}, AV_PIX_FMT_YUV420P, 1, 1},
  };
  const std::vector<Sample> samples = sweep();
  const int n = int(samples.size());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The row, its chroma shared by pixel pairs where subsampled, and the
    // same pixels one to a row of a 4:4:4 frame.
    FramePtr wide = frame(c.format, n, 1), narrow = frame(AV_PIX_FMT_YUV444P, 1, n);
    for (int x = 0; x < n; ++x) {
      const Sample &chroma = samples[std::size_t((x >> c.cx) << c.cx)];
      sample(*wide, 0, x, 0) = samples[std::size_t(x)].y;
      sample(*wide, 1, x >> c.cx, 0) = chroma.cb;
      sample(*wide, 2, x >> c.cx, 0) = chroma.cr;
      sample(*narrow, 0, 0, x) = samples[std::size_t(x)].y;
      sample(*narrow, 1, 0, x) = chroma.cb;
      sample(*narrow, 2, 0, x) = chroma.cr;
    }
    Picture rgb(n, 1), expected(1, n);
    yuvToRgb(*wide, 8, c.tags, rowsOf(rgb), false, c.cx, c.cy);
    yuvToRgb(*narrow, 8, c.tags, rowsOf(expected), false);
    int wrong = 0;
    for (int x = 0; x < n; ++x)
      wrong += !same(rgb.at(x, 0), expected.at(0, n - 1 - x));
    EXPECT_EQ(wrong, 0) << "pixels converted to RGB differently";

    // Back, from the colours with outliers, into 4:4:4 and into picked 4:2:0.
    const Picture in = withOutliers(rgb), inColumn = column(in);
    FramePtr full = frame(AV_PIX_FMT_YUV444P, n, 1), one = frame(AV_PIX_FMT_YUV444P, 1, n);
    rgbToYuv(in, 8, c.tags, *full);
    rgbToYuv(inColumn, 8, c.tags, *one);
    wrong = 0;
    for (int x = 0; x < n; ++x)
      for (int plane = 0; plane < 3; ++plane)
        wrong += sample(*full, plane, x, 0) != sample(*one, plane, 0, x);
    EXPECT_EQ(wrong, 0) << "samples converted from RGB differently";
    for (int ox = 0; ox < 2; ++ox) {
      FramePtr picked = frame(AV_PIX_FMT_YUV420P, n, 1);
      rgbToYuvPicked(in, c.tags, ox, 0, *picked);
      wrong = 0;
      for (int x = 0; x < n; ++x) {
        wrong += sample(*picked, 0, x, 0) != sample(*one, 0, 0, x);
        if ((x & 1) == ox)
          for (int plane = 1; plane < 3; ++plane)
            wrong += sample(*picked, plane, x >> 1, 0) != sample(*one, plane, 0, x);
      }
      EXPECT_EQ(wrong, 0) << "picked samples converted from RGB differently, ox " << ox;
    }
  }
}

std::uint16_t &word(AVFrame &f, int plane, int x, int y) {
  return reinterpret_cast<std::uint16_t *>(f.data[plane] +
                                           std::ptrdiff_t(y) * f.linesize[plane])[x];
}

// Limited range keeps the codes above white and below black through RGB: the
// dense sweep (every 8-bit code, with 0 and 255 beyond the range's codes)
// and a 10-bit one go to RGB and back, and every code comes back as it was,
// the two beyond it as the nearest the range allows (1 and 254 at 8 bits).
TEST(YuvRgb, LimitedRangeCodesBeyondWhiteAndBlackComeBack) {
  struct Case {
    const char *what;
    ColourTags tags;
    int bits;
  } cases[] = {
      {"BT.709 limited, 8 bits", {"bt709", "tv", "", ""}, 8},
      {"BT.601 limited, 8 bits", {"smpte170m", "tv", "", ""}, 8},
      {"BT.2020 limited, 10 bits", {"bt2020nc", "tv", "", ""}, 10},
      {"BT.709 limited, 12 bits", {"bt709", "tv", "", ""}, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int step = 1 << (c.bits - 8), top = (1 << c.bits) - 1;
    // Each 8-bit sample of the sweep, spread over the deeper codes (with the
    // lowest and highest code for 0 and 255).
    std::vector<Sample> samples = sweep();
    const int n = int(samples.size());
    const auto code = [&](std::uint8_t v) {
      return v == 255 ? top : v * step + (v * 7 + 3) % step;
    };
    FramePtr yuv = frame(planarYuv(c.bits, false), n, 1),
             back = frame(planarYuv(c.bits, false), n, 1);
    for (int x = 0; x < n; ++x) {
      const Sample &s = samples[std::size_t(x)];
      const int codes[3] = {code(s.y), code(s.cb), code(s.cr)};
      for (int plane = 0; plane < 3; ++plane)
        if (c.bits == 8)
          sample(*yuv, plane, x, 0) = std::uint8_t(codes[plane]);
        else
          word(*yuv, plane, x, 0) = std::uint16_t(codes[plane]);
    }
    Picture rgb(n, 1);
    yuvToRgb(*yuv, c.bits, c.tags, rowsOf(rgb), false);
    rgbToYuv(rgb, c.bits, c.tags, *back);
    int wrong = 0, beyond = 0;
    for (int x = 0; x < n; ++x)
      for (int plane = 0; plane < 3; ++plane) {
        const int in = c.bits == 8 ? sample(*yuv, plane, x, 0) : word(*yuv, plane, x, 0);
        const int out = c.bits == 8 ? sample(*back, plane, x, 0) : word(*back, plane, x, 0);
        wrong += out != std::clamp(in, step, top - step);
        beyond += plane == 0 && (in < 16 * step || in > 235 * step);
      }
    EXPECT_EQ(wrong, 0) << "codes that did not come back";
    EXPECT_GT(beyond, 0);
  }
}

// Luma beyond black and white is found wherever it is in the frame, and
// luma from black to white is not.
TEST(YuvRgb, LumaBeyondWhiteAndBlackIsFound) {
  struct Case {
    int bits, code;
    bool beyond;
  } cases[] = {
      {8, 16, false},   {8, 235, false}, {8, 15, true},     {8, 236, true},   {8, 0, true},
      {8, 255, true},   {10, 64, false}, {10, 940, false},  {10, 63, true},   {10, 941, true},
      {10, 1019, true}, {10, 4, true},   {12, 3760, false}, {12, 3761, true},
  };
  const int width = 37, height = 5;
  for (const Case &c : cases)
    for (const int at : {0, width * height / 2, width * height - 1}) {
      SCOPED_TRACE(std::to_string(c.bits) + " bits, code " + std::to_string(c.code) + " at " +
                   std::to_string(at));
      FramePtr f = frame(planarYuv(c.bits, false), width, height);
      const int black = 16 << (c.bits - 8);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const int v = y * width + x == at ? c.code : black + (x * 7 + y) % 50;
          if (c.bits == 8)
            sample(*f, 0, x, y) = std::uint8_t(v);
          else
            word(*f, 0, x, y) = std::uint16_t(v);
        }
      EXPECT_EQ(lumaBeyond(*f, c.bits), c.beyond);
    }
}

} // namespace

} // namespace zarvik::tool::test
