// The classic pass's vector loops give every pixel the bits of its
// single-pixel loop: each width the processor runs against the single-pixel
// loop, over rows of many widths (so that every group and tail position
// occurs) and pixels from a dense mix of ordinary, transparent, nearly
// transparent and non-finite values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "classic/Effects.h"
#include "engine/Hash.h"
#include "engine/Vector.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Values that take every branch of unpremultiply and luma.
constexpr float oddAlphas[] = {0.0f,   -0.0f, 0.000001f, 0.0000011f, 1e-30f,     0.5f,
                               -0.25f, 2.0f,  nan,       inf,        0.99999994f};
constexpr float oddColours[] = {0.0f, -0.0f, nan, inf, -inf, 1e30f, -1e30f, 1e-40f, 3.5f};

float unit(std::uint32_t h) { return toUnit(h); }

// Rows y % 4 == 0 opaque with ordinary colours; 1 opaque but for one pixel
// in 23 with an odd alpha; 2 with odd colours in one pixel of 7 and odd
// alphas in one of 5; 3 with every alpha drawn at random in [0, 1.2].
Frame mixedFrame(std::int32_t w, std::int32_t h, std::uint32_t salt) {
  return test::makeFrame(w, h, [&](std::int32_t x, std::int32_t y) {
    auto draw = [&](std::uint32_t k) {
      return cellHash(salt, std::uint32_t(x), std::uint32_t(y), k);
    };
    const float a0 = 1.0f;
    Pixel p{unit(draw(1)) * 1.6f - 0.3f, unit(draw(2)) * 1.6f - 0.3f, unit(draw(3)) * 1.6f - 0.3f,
            a0};
    switch (y % 4) {
    case 0:
      break;
    case 1:
      if (draw(4) % 23 == 0) p.a = oddAlphas[draw(5) % std::size(oddAlphas)];
      break;
    case 2:
      if (draw(4) % 7 == 0) (&p.r)[draw(6) % 3] = oddColours[draw(7) % std::size(oddColours)];
      if (draw(8) % 5 == 0) p.a = oddAlphas[draw(5) % std::size(oddAlphas)];
      break;
    default:
      p.a = unit(draw(9)) * 1.2f;
      break;
    }
    return p;
  });
}

struct Case {
  const char *what;
  double rgb, bleed, scanlines, noise, dropout, scaleX;
};

TEST(ClassicLanes, AnalogueRowsGiveTheBitsOfTheSinglePixelLoop) {
  const Case cases[] = {
      {"noise and scanlines alone", 0, 0, 0.4, 0.3, 0, 1},
      {"dropouts on most rows", 0, 0, 0, 0, 1, 1},
      {"split of one", 1, 0, 0.3, 0.12, 0.12, 1},
      {"split to the left", -3, 0, 0.5, 0.08, 0, 1},
      {"split wider than narrow rows", 40, 0, 0, 0.2, 0.5, 1},
      {"bleed alone", 0, 0.5, 0, 0, 0, 1},
      {"bleed with everything (the worn tape look)", 1.5, 0.5, 0.3, 0.12, 0.12, 1},
      {"full bleed, split to the left", -7, 1, 0.2, 0.3, 0.8, 1},
      {"short bleed at a small scale", 2, 0.1, 0.6, 0.5, 0.3, 0.25},
  };
  const std::int32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 33, 64, 203, 1001};
  const simd::Width wide[] = {simd::Width::four, simd::Width::eight};
  const Abort abort;
  for (const Case &c : cases) {
    Settings s;
    s.rgb = c.rgb;
    s.bleed = c.bleed;
    s.scanlines = c.scanlines;
    s.noise = c.noise;
    s.dropout = c.dropout;
    for (std::int32_t w : widths) {
      const std::int32_t h = 24;
      const classic::Pass pass{.width = w,
                               .height = h,
                               .frameKey = hash32(std::uint32_t(w) * 77u),
                               .time = 0,
                               .scaleX = c.scaleX,
                               .scaleY = 1,
                               .abort = abort};
      const Frame in = mixedFrame(w, h, std::uint32_t(w));
      Frame expected = in, scratch;
      classic::analogue(expected, scratch, s, pass, simd::Width::one);
      for (simd::Width width : wide) {
        if (!simd::runs(width)) continue;
        SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(w) + ", " +
                     (width == simd::Width::four ? "four" : "eight") + " lanes");
        Frame out = in;
        classic::analogue(out, scratch, s, pass, width);
        int wrong = 0;
        for (std::size_t i = 0; i < out.pixels.size(); ++i)
          wrong += std::memcmp(&out.pixels[i], &expected.pixels[i], sizeof(Pixel)) != 0;
        EXPECT_EQ(wrong, 0) << "pixels made differently";
      }
    }
  }
}

} // namespace
} // namespace zarvik
