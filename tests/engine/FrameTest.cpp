/*
 * Checks the frame container and the small numeric helpers that go with it. The frame tests cover
 * the size limit, zeroed row-by-row storage, and moves that hand over the pixel block without
 * copying it. The numeric tests pin exact hash values, wrapping, luminance, interpolation and
 * length scaling, including their behaviour on non-finite and out-of-range input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/Frame.h"
#include "engine/Numeric.h"

using namespace zarvik;

TEST(Frame, SizeLimits) {
  // 16384 x 16384 is 2^28 pixels of 16 bytes, the largest size accepted. The last case multiplies
  // to +2^32, which is 0 in 32 bits, so a check of the product alone could miss the negative
  // sides.
  struct Case {
    std::int32_t w, h;
    bool ok;
  } cases[] = {{16384, 16384, true}, {16385, 16384, false}, {0, 10, false},
               {10, -1, false},      {1, 1, true},          {-65536, -65536, false}};
  for (const Case &c : cases) {
    if (c.ok) {
      // The largest frame is 4 GiB: check the limit without touching memory.
      if (std::uint64_t(c.w) * std::uint64_t(c.h) <= 16)
        EXPECT_NO_THROW(Frame(c.w, c.h));
      else
        EXPECT_NO_THROW(Frame(c.w, c.h, Uninitialized{})) << c.w << "x" << c.h;
    } else {
      // Caught by hand instead of with EXPECT_THROW, so that the message can be compared too.
      try {
        Frame f(c.w, c.h);
        ADD_FAILURE() << c.w << "x" << c.h << " accepted";
      } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Invalid or oversized frame");
      }
    }
  }
}

TEST(Frame, ClearedStorageAndLayout) {
  Frame f(3, 2);
  ASSERT_EQ(f.pixels.size(), 6u);
  for (const Pixel &p : f.pixels)
    EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0);
  // Rows are stored one after another: 1 * 3 + 2 = 5.
  EXPECT_EQ(&f.at(2, 1), &f.pixels[5]);
}

TEST(Frame, MoveAndSwapTransferStorage) {
  Frame a(4, 4), b(2, 2);
  // The address identifies the storage; it must follow the 4 x 4 frame through the swap and the
  // move.
  const Pixel *pa = a.pixels.data();
  std::swap(a, b);
  EXPECT_EQ(b.pixels.data(), pa);
  EXPECT_EQ(b.width, 4);
  Frame c(std::move(b));
  EXPECT_EQ(c.pixels.data(), pa);
}

TEST(FrameView, WholeFrameStride) {
  Frame f(7, 3);
  FrameView v(f);
  EXPECT_EQ(v.rowBytes, 112);
  EXPECT_EQ(&v.at(6, 2), &f.at(6, 2));
}

TEST(Numeric, Hashes) {
  EXPECT_EQ(hash32(0), 0u);
  EXPECT_EQ(hash32(1), 0x688990c0u);
  EXPECT_EQ(hash32(2), 0xd1132181u);
  EXPECT_NEAR(toUnit(0x688990c0u), 0.408349037, 1e-9);
  // The top 24 bits are divided by 2^24, which a float holds exactly. Dividing all 32 bits would
  // round to 1.
  EXPECT_EQ(toUnit(0xffffffffu), float(16777215) / 16777216.0f);
  EXPECT_EQ(cellHash(5, 0, 3, 9), hash32(5u ^ hash32(3u + 0x9e3779b9u) ^ 9u));
  // y + 0x9e3779b9 wraps.
  EXPECT_EQ(cellHash(0, 1, 0x70000000u, 0), hash32(hash32(1) ^ hash32(0x70000000u + 0x9e3779b9u)));
}

// Values are taken modulo 2^32. A direct cast of a negative or too large double to an unsigned
// integer is undefined in C++.
TEST(Numeric, Wrap32) {
  EXPECT_EQ(wrap32(-1), 4294967295u);
  EXPECT_EQ(wrap32(4294967296.0), 0u);
  EXPECT_EQ(wrap32(4294967297.0), 1u);
  EXPECT_EQ(wrap32(-4294967297.0), 4294967295u);
}

// Colour is divided by alpha first, so 0.25 at alpha 0.5 gives 0.5. Almost transparent and
// non-finite pixels count as 0.
TEST(Numeric, Luma) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FLOAT_EQ(luma({0.5f, 0.5f, 0.5f, 1}), 0.5f);
  EXPECT_FLOAT_EQ(luma({0.25f, 0.25f, 0.25f, 0.5f}), 0.5f);
  EXPECT_EQ(luma({1, 1, 1, 0}), 0.0f);
  EXPECT_EQ(luma({1, 1, 1, 0.0000005f}), 0.0f);
  EXPECT_EQ(luma({inf, 0, 0, 1}), 0.0f);
  EXPECT_EQ(luma({std::nanf(""), 0, 0, 1}), 0.0f);
}

// With an infinite end, p + (q - p) * 0 would be NaN, so both ends have to return their pixel
// unchanged.
TEST(Numeric, LerpHasExactEnds) {
  const float inf = std::numeric_limits<float>::infinity();
  const Pixel p{0.1f, 0.2f, 0.3f, 0.4f}, q{inf, std::nanf(""), 1, 1};
  const Pixel a = lerp(p, q, 0);
  EXPECT_TRUE(a.r == p.r && a.g == p.g && a.b == p.b && a.a == p.a);
  const Pixel b = lerp(q, p, 1);
  EXPECT_TRUE(b.r == p.r && b.g == p.g && b.b == p.b && b.a == p.a);
  const Pixel c = lerp({0, 0, 0, 0}, {1, 2, 3, 4}, 0.5f);
  EXPECT_TRUE(c.r == 0.5f && c.g == 1 && c.b == 1.5f && c.a == 2);
}

// The product is rounded, 1.5 up to 2, then kept between 1 and the smaller of the limit and 8192.
TEST(Numeric, ScaledLength) {
  struct Case {
    double n, scale;
    std::int32_t limit, expected;
  } cases[] = {{32, 0.5, 1000, 16}, {3, 0.5, 1000, 2},     {0, 1, 10, 1},     {500, 1, 64, 64},
               {1, 0.1, 100, 1},    {9000, 1, 9000, 8192}, {2, 16, 1000, 32}, {-5, 1, 10, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(scaledLength(c.n, c.scale, c.limit), c.expected) << c.n << " at " << c.scale;
}
