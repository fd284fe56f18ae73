// Host image access through the bundle: reading every depth and alpha state,
// writing them back, row layouts, windows and bounds, and refused layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine/Support.h"
#include "tests/shell/PluginFixture.h"

using namespace zarvik::test;
using ofxhost::Depth;
using ofxhost::Rgba;

namespace {

// A table entry of NaN or infinity is narrowed to float on its way into an image and stays NaN or
// infinity there, so the double constants serve float pixels too.
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Builds a format that the host image takes as it is, so a test can ask for layouts a render must
// refuse. The alpha state is fixed to premultiplied, which leaves components, stride and missing
// data as the only reasons for a refusal.
ofxhost::ImageFormat layout(Depth depth, ofxhost::Components components, OfxRectI bounds,
                            int rowBytes = 0, bool nullData = false) {
  return {depth, components, premult, bounds, rowBytes, nullData};
}

// Rectangles are half-open: x2 and y2 are the first column and row outside. A rectangle with x1 >=
// x2 or y1 >= y2 therefore contains no pixel, which intersect relies on.
bool inside(int x, int y, const OfxRectI &r) {
  return x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2;
}

// Disjoint inputs are not normalised. The window {4,0,9,3} against the output {0,0,4,3} gives
// {4,0,4,3}, whose x range is empty, so inside() answers false for every pixel and nothing counts
// as written.
OfxRectI intersect(const OfxRectI &a, const OfxRectI &b) {
  return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

} // namespace

// One pixel through the full path: reading each depth and alpha state into
// premultiplied float, and writing each depth and alpha state back.
TEST(Image, PixelConversions) {
  constexpr Depth B = Depth::Byte, S = Depth::Short, F = Depth::Float;
  // clang-format off
  struct Case {
    const char *name;
    Depth inDepth;
    std::string inState;
    // Components in the units the depth stores: 0 to 255 for 8-bit, 0 to 65535 for 16-bit, plain
    // values for float.
    Raw in;
    Depth outDepth;
    std::string outState;
    // Also in stored units. For 8-bit output 0.5 becomes 127.5 and rounds up to 128, and 0.25
    // becomes 63.75 and gives 64. Un-premultiplied output divides first: 0.125 at alpha 0.5 is
    // 0.25, so again 64. An expected NaN asks for any NaN.
    Raw out;
  } cases[] = {
      {"8-bit un-premultiplied is premultiplied",
       B, unpremult, {255, 0, 0, 128}, F, premult, {128 / 255.0f, 0, 0, 128 / 255.0f}},
      {"16-bit premultiplied",
       S, premult, {65535, 32768, 0, 65535}, F, premult, {1, 32768 / 65535.0f, 0, 1}},
      {"8-bit opaque source gets alpha 1",
       B, opaque, {51, 102, 0, 7}, F, premult, {51 / 255.0f, 102 / 255.0f, 0, 1}},
      {"float opaque source gets alpha 1",
       F, opaque, {0.25, 0.5, 0.75, 0.2}, F, premult, {0.25, 0.5, 0.75, 1}},
      {"float un-premultiplied",
       F, unpremult, {0.5, 0.2, 0.1, 0.5}, F, premult, {0.25, 0.1f, 0.05f, 0.5}},
      {"float HDR and NaN pass into float",
       F, premult, {2.5, -0.5, qnan, 1}, F, premult, {2.5, -0.5, qnan, 1}},
      {"8-bit output rounds and clamps",
       F, premult, {0.5, 1.2, qnan, 1}, B, premult, {128, 255, 0, 255}},
      {"8-bit output: negative and infinity give 0",
       F, premult, {-0.1, inf, 0.25, 1}, B, premult, {0, 0, 64, 255}},
      {"16-bit output rounds halves up",
       F, premult, {0.5, 0.25, 0, 1}, S, premult, {32768, 16384, 0, 65535}},
      {"un-premultiplied 8-bit output",
       F, premult, {0.25, 0.125, 0, 0.5}, B, unpremult, {128, 64, 0, 128}},
      {"un-premultiplied float output",
       F, premult, {0.25, 0.1, 0.05, 0.5}, F, unpremult, {0.5, 0.2f, 0.1f, 0.5}},
      {"un-premultiplied output of a tiny alpha",
       F, premult, {0.3, 0.2, 0.1, 5e-7}, F, unpremult, {0, 0, 0, 5e-7f}},
      {"opaque output keeps colour, alpha 1",
       F, premult, {0.25, 0.5, 0, 0.5}, S, opaque, {16384, 32768, 0, 65535}},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded p;
    // Needed before the render: with the settings left alone the effect passes the source through,
    // and the engine path with its conversions would not be what is tested.
    fullPathUnchanged(p);
    const OfxRectI bounds{0, 0, 1, 1};
    auto source = makeImage(c.inDepth, bounds, c.inState);
    putRaw(*source, 0, 0, c.in);
    p.clip("Source").setImage(0, source);
    auto output = makeImage(c.outDepth, bounds, c.outState);
    ASSERT_EQ(p.effect->render(0, output), ofx::StatOK);
    const Raw got = getRaw(*output, 0, 0);
    for (std::size_t i = 0; i < 4; ++i) {
      // NaN is unequal to itself, so it needs its own check. Everything else is compared exactly,
      // with the expected value narrowed to float because entries such as 0.1 have no exact float
      // form.
      if (std::isnan(c.out[i]))
        EXPECT_TRUE(std::isnan(got[i])) << "component " << i;
      else
        EXPECT_EQ(got[i], float(c.out[i])) << "component " << i;
    }
    p.expectBalanced();
  }
}

// Every 8-bit and every 16-bit component value reads as the division gives
// it, bit for bit (the conversion uses tables).
TEST(Image, EveryIntegerValueReadsAsItsQuotient) {
  struct Case {
    Depth depth;
    int values;
    // The highest code, values - 1, which has to read as exactly 1.
    float scale;
  } cases[] = {{Depth::Byte, 256, 255.0f}, {Depth::Short, 65536, 65535.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.values);
    Loaded p;
    fullPathUnchanged(p);
    // One pixel for each code, 256 to a row: a single row for 8-bit, 256 rows for 16-bit. Code 300
    // sits at x 44, y 1.
    const OfxRectI bounds{0, 0, 256, c.values / 256};
    auto source = makeImage(c.depth, bounds);
    // The first component runs up through the codes while the second runs down, so neighbouring
    // components differ and a swap would show. Alpha holds the top code, so it reads as 1 and
    // leaves the colours as the plain quotients.
    for (int v = 0; v < c.values; ++v)
      putRaw(*source, v % 256, v / 256,
             {double(v), double(c.values - 1 - v), 0, double(c.values - 1)});
    p.clip("Source").setImage(0, source);
    auto output = makeImage(Depth::Float, bounds);
    ASSERT_EQ(p.effect->render(0, output), ofx::StatOK);
    // Mismatches are counted and checked once after the loop, so a wrong table gives one failure
    // and not one for each of thousands of pixels.
    int wrong = 0;
    for (int v = 0; v < c.values; ++v) {
      const Raw got = getRaw(*output, v % 256, v / 256);
      // Codes up to 65535 are exact in float, so this single division is the correctly rounded
      // quotient and a fair reference for a bitwise comparison.
      const float expected[] = {float(v) / c.scale, float(c.values - 1 - v) / c.scale};
      for (int i = 0; i < 2; ++i) {
        const float read = float(got[std::size_t(i)]);
        if (std::memcmp(&expected[i], &read, sizeof read) != 0) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    p.expectBalanced();
  }
}

// Float values on both sides of every rounding boundary of the 8- and
// 16-bit outputs, and out-of-range ones, are written as clamping to [0, 1]
// (infinity to 0) and rounding halves up give them.
TEST(Image, IntegerOutputsRoundAtEveryBoundary) {
  struct Case {
    Depth depth;
    int values;
  } cases[] = {{Depth::Byte, 256}, {Depth::Short, 65536}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.values);
    const float scale = float(c.values - 1);
    // Values that clamping or the infinity rule must handle: below the range, negative zero, above
    // the range, and infinity.
    std::vector<float> inputs = {-1.0f, -0.0f, 1.5f, std::numeric_limits<float>::infinity()};
    for (int k = 0; k < c.values; ++k) {
      // The point halfway between codes k and k + 1, for example 0.5 / 255 for k = 0. The division
      // may itself round to either side, so the neighbouring floats are added and the expected
      // code is computed later, not assumed to be k or k + 1. For the last k the value exceeds 1
      // and has to clamp.
      const float half = (float(k) + 0.5f) / scale;
      inputs.insert(inputs.end(), {std::nextafter(half, -1.0f), half, std::nextafter(half, 2.0f)});
    }
    // Rounds up so the last, partly filled row exists. The 8-bit case has 4 + 3 * 256 = 772
    // inputs, which take 4 rows; pixels after the last input are not checked.
    const int rows = int(inputs.size() + 255) / 256;
    Loaded p;
    fullPathUnchanged(p);
    const OfxRectI bounds{0, 0, 256, rows};
    auto source = makeImage(Depth::Float, bounds);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      putRaw(*source, int(i % 256), int(i / 256), {inputs[i], 0, 0, 1});
    p.clip("Source").setImage(0, source);
    auto output = makeImage(c.depth, bounds);
    ASSERT_EQ(p.effect->render(0, output), ofx::StatOK);
    int wrong = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The finite test has to come first: clamp alone would turn infinity into 1, while the rule
      // gives 0.
      const float v = std::isfinite(inputs[i]) ? std::clamp(inputs[i], 0.0f, 1.0f) : 0.0f;
      if (getRaw(*output, int(i % 256), int(i / 256))[0] != zarvik::test::roundReference(v * scale))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Whole rows, converted several pixels at a time, give every pixel what the
// one-pixel rule gives it: a dense sweep of component values (rounding
// boundaries, special values, alphas that do and do not divide) in every
// depth and alpha state, in and out, in rows whose length leaves a remainder.
TEST(Image, WholeRowsFollowTheOnePixelRule) {
  constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
  constexpr float finf = std::numeric_limits<float>::infinity();
  // 1e-40f is a subnormal float; a conversion that flushed it to zero would fail the bitwise
  // comparison on float output. 5e-7f lies below the alpha limit used for dividing.
  std::vector<float> pool = {-1.0f, -0.0f, 0.0f, 1.0f, 1.5f, finf, -finf, fnan, 1e-40f, 5e-7f};
  for (int k = 0; k < 256; ++k) {
    const float half = (float(k) + 0.5f) / 255.0f;
    pool.insert(pool.end(), {std::nextafter(half, -1.0f), half, std::nextafter(half, 2.0f)});
  }
  // Every seventh 16-bit boundary, 9363 of them, keeps the images small;
  // IntegerOutputsRoundAtEveryBoundary covers them all.
  for (int k = 0; k < 65536; k += 7) {
    const float half = (float(k) + 0.5f) / 65535.0f;
    pool.insert(pool.end(), {std::nextafter(half, -1.0f), half, std::nextafter(half, 2.0f)});
  }
  // A fixed seed makes each run use the same values. The unsigned arithmetic wraps modulo 2^32 by
  // definition.
  std::uint32_t seed = 12345;
  for (int k = 0; k < 4000; ++k) {
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly, so the fraction lies in [0, 1) and the result in
    // [-0.25, 1.25), with some values out of range on both sides.
    pool.push_back(float(seed >> 8) / 16777216.0f * 1.5f - 0.25f);
  }
  // 1e-6f and the next float above it straddle the limit of the un-premultiply rule: the first
  // gives colour 0, the second divides. Zero, negative, NaN and infinite alphas exercise the same
  // comparison.
  const std::vector<float> alphas = {
      0.0f, -0.5f,  1e-6f, std::nextafter(1e-6f, 1.0f), 5e-7f, 0.25f, 0.5f, 1.0f, 1.5f, fnan,
      finf, 0.003f, 0.9f};
  // Odd, so groups of 2, 4, 8 or 16 pixels cannot fill a row: 251 is 15 * 16 + 11, or 62 * 4 + 3.
  const int width = 251;
  const int pixels = int(pool.size());
  // The pool holds 32867 values, which round up to 131 rows or 32881 pixels. The loops fill the
  // last row too, and the modulo in colour() starts the pool again for its final 14 pixels.
  const OfxRectI bounds{0, 0, width, (pixels + width - 1) / width};
  const auto at = [&](int i) { return std::pair{i % width, i / width}; };
  // Gives the components of a pixel different pool entries: i, 7i + 5 and 13i + 10, modulo the
  // pool size. Pixel 1 takes entries 1, 12 and 23. The first component alone visits the whole
  // pool, and the largest product stays far inside int.
  const auto colour = [&](int i, int c) {
    return pool[std::size_t((i * (1 + 6 * c) + 5 * c) % pixels)];
  };
  // Accepts any NaN for a NaN, since its payload bits are not part of the rule, and otherwise
  // compares bits, so 0 and -0 count as different.
  const auto same = [](double got, float want) {
    const auto g = float(got);
    return std::isnan(want) ? std::isnan(g) : std::memcmp(&g, &want, sizeof g) == 0;
  };
  const std::string states[] = {premult, unpremult, opaque};
  const Depth depths[] = {Depth::Byte, Depth::Short, Depth::Float};

  // Out: float premultiplied pixels into every depth and state.
  for (const Depth depth : depths)
    for (const std::string &state : states) {
      SCOPED_TRACE("out, depth " + std::to_string(int(depth)) + ", " + state);
      Loaded p;
      fullPathUnchanged(p);
      auto source = makeImage(Depth::Float, bounds);
      for (int i = 0; i < bounds.y2 * width; ++i)
        putRaw(*source, at(i).first, at(i).second,
               {colour(i, 0), colour(i, 1), colour(i, 2), alphas[std::size_t(i) % alphas.size()]});
      p.clip("Source").setImage(0, source);
      auto output = makeImage(depth, bounds, state);
      ASSERT_EQ(p.effect->render(0, output), ofx::StatOK);
      const float scale = depth == Depth::Byte ? 255.0f : 65535.0f;
      int wrong = 0;
      for (int i = 0; i < bounds.y2 * width; ++i) {
        // The reference starts from what the source image holds, so it sees the same stored floats
        // as the render.
        const Raw in = getRaw(*source, at(i).first, at(i).second);
        float v[4] = {float(in[0]), float(in[1]), float(in[2]), float(in[3])};
        // Division comes before clamping. Colour 1 at alpha 1.5 gives 0.667 and 8-bit code 170;
        // clamping both first would give 255. The comparison is false for a NaN alpha, so its
        // colours become 0.
        if (state == unpremult) {
          for (int c = 0; c < 3; ++c)
            v[c] = v[3] > 0.000001f ? v[c] / v[3] : 0.0f;
        }
        if (state == opaque) v[3] = 1.0f;
        const Raw got = getRaw(*output, at(i).first, at(i).second);
        for (int c = 0; c < 4; ++c) {
          float want = v[c];
          // Alpha goes through the same rule as the colours, so an infinite or NaN alpha is
          // written as 0 to the integer depths.
          if (depth != Depth::Float)
            want =
                roundReference((std::isfinite(want) ? std::clamp(want, 0.0f, 1.0f) : 0.0f) * scale);
          if (depth == Depth::Float ? !same(got[std::size_t(c)], want)
                                    : got[std::size_t(c)] != want)
            ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0);
    }

  // In: every depth and state into float premultiplied pixels.
  for (const Depth depth : depths)
    for (const std::string &state : states) {
      SCOPED_TRACE("in, depth " + std::to_string(int(depth)) + ", " + state);
      Loaded p;
      fullPathUnchanged(p);
      auto source = makeImage(depth, bounds, state);
      const int top = depth == Depth::Byte ? 255 : 65535;
      for (int i = 0; i < bounds.y2 * width; ++i) {
        // The factors 7, 13 and 31 are odd, so each component steps through the codes in its own
        // order without repeating one early. All 256 8-bit codes occur in each component; the
        // 16-bit images hold 32881 of the 65536.
        const Raw whole = {double(i % (top + 1)), double((i * 7 + 3) % (top + 1)),
                           double((i * 13 + 1) % (top + 1)), double((i * 31 + 11) % (top + 1))};
        const Raw real = {colour(i, 0), colour(i, 1), colour(i, 2),
                          alphas[std::size_t(i) % alphas.size()]};
        putRaw(*source, at(i).first, at(i).second, depth == Depth::Float ? real : whole);
      }
      p.clip("Source").setImage(0, source);
      auto output = makeImage(Depth::Float, bounds);
      ASSERT_EQ(p.effect->render(0, output), ofx::StatOK);
      int wrong = 0;
      for (int i = 0; i < bounds.y2 * width; ++i) {
        const Raw in = getRaw(*source, at(i).first, at(i).second);
        float v[4];
        for (int c = 0; c < 4; ++c)
          v[c] = depth == Depth::Float ? float(in[std::size_t(c)])
                                       : float(in[std::size_t(c)]) / float(top);
        // The stored alpha of an opaque source is arbitrary here and must not reach the output.
        if (state == opaque) v[3] = 1.0f;
        // Nothing is clamped on the way into float: infinity times alpha 0 gives NaN, and the
        // output must give NaN too.
        if (state == unpremult) {
          for (int c = 0; c < 3; ++c)
            v[c] *= v[3];
        }
        const Raw got = getRaw(*output, at(i).first, at(i).second);
        for (int c = 0; c < 4; ++c)
          if (!same(got[std::size_t(c)], v[c])) ++wrong;
      }
      EXPECT_EQ(wrong, 0);
    }
}

// Rows are addressed through the row bytes, negative or padded, on the way in
// and out, and pixels keep their canvas position when the images are offset.
TEST(Image, RowLayouts) {
  // 5 by 4 and 256 by 256 pixels, both starting at (-2, 7), so code that took image coordinates to
  // start at 0 would read or write the wrong place.
  const OfxRectI small{-2, 7, 3, 11}, large{-2, 7, 254, 263};
  // clang-format off
  struct Case {
    const char *name;
    OfxRectI bounds;
    Depth inDepth;
    int inRowBytes; // 0 packs tightly
    Depth outDepth;
    // The sign gives the row direction and the magnitude is at least one tight row. Padding in
    // both strides is a multiple of the component size (12 or 4 bytes for float, 6 for 16-bit), so
    // components stay aligned.
    int outRowBytes;
  } cases[] = {
      {"float rows top-down", small, Depth::Float, -5 * 16, Depth::Float, 0},
      {"float padded into top-down float",
       small, Depth::Float, 5 * 16 + 12, Depth::Float, -(5 * 16 + 4)},
      {"8-bit top-down into 16-bit padded",
       small, Depth::Byte, -(5 * 4 + 3), Depth::Short, 5 * 8 + 6},
      {"16-bit into top-down 8-bit", small, Depth::Short, 0, Depth::Byte, -5 * 4},
      // Large enough for the rows to be spread over the worker pool.
      {"large float top-down into padded 8-bit",
       large, Depth::Float, -256 * 16, Depth::Byte, 256 * 4 + 4},
      {"large 16-bit into top-down float", large, Depth::Short, 0, Depth::Float, -256 * 16},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const OfxRectI &bounds = c.bounds;
    Loaded p;
    fullPathUnchanged(p);
    auto source = makeImage(c.inDepth, bounds, premult, c.inRowBytes);
    fill(*source);
    // The image is set for time 3, so the render below has to ask for the same time; without a
    // source image it would fail.
    p.clip("Source").setImage(3, source);
    auto output = makeImage(c.outDepth, bounds, premult, c.outRowBytes);
    ASSERT_EQ(p.effect->render(3, output), ofx::StatOK);
    // The expected value depends on the canvas position alone, whatever the strides and depths, so
    // flipped or shifted rows show up as mismatches.
    for (int y = bounds.y1; y < bounds.y2; ++y)
      for (int x = bounds.x1; x < bounds.x2; ++x)
        EXPECT_EQ(output->get(x, y), sample(x, y)) << x << "," << y;
    p.expectBalanced();
  }
}

// Only the render window clipped to the output is written; output pixels
// outside the source are transparent black, or opaque black on an opaque
// output. The same rules hold for the engine path and the pass-through.
TEST(Image, WindowsAndBounds) {
  const OfxRectI sourceBounds{0, 0, 4, 3};
  // clang-format off
  struct Case {
    const char *name;
    // True leaves the settings as loaded, which makes the effect a pass-through.
    bool identity;
    Depth outDepth;
    std::string state; // of source and output
    OfxRectI outBounds;
    OfxRectI window;
  } cases[] = {
      {"window larger than the output",
       false, Depth::Float, premult, {0, 0, 4, 3}, {-50, -50, 50, 50}},
      {"part of the output", false, Depth::Float, premult, {0, 0, 4, 3}, {1, 1, 3, 2}},
      {"output larger than the source",
       false, Depth::Float, premult, {-2, -1, 6, 5}, {-2, -1, 6, 5}},
      {"opaque 8-bit output larger than the source",
       false, Depth::Byte, opaque, {-2, -1, 6, 5}, {-1, -1, 5, 4}},
      {"window beside the output", false, Depth::Float, premult, {0, 0, 4, 3}, {4, 0, 9, 3}},
      {"pass-through, window larger than the output",
       true, Depth::Float, premult, {0, 0, 4, 3}, {-50, -50, 50, 50}},
      {"pass-through, output larger than the source",
       true, Depth::Float, premult, {-2, -1, 6, 5}, {-2, 0, 5, 5}},
      {"pass-through, opaque 8-bit", true, Depth::Byte, opaque, {-2, -1, 6, 5}, {-1, -1, 6, 4}},
      {"pass-through, window beside the output",
       true, Depth::Float, premult, {0, 0, 4, 3}, {0, 3, 4, 9}},
  };
  // clang-format on
  const Rgba sentinel{0.2f, 0.4f, 0.6f, 0.8f};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded p;
    if (!c.identity) fullPathUnchanged(p);
    auto source = makeImage(c.outDepth, sourceBounds, c.state);
    fill(*source);
    p.clip("Source").setImage(0, source);
    auto output = makeImage(c.outDepth, c.outBounds, c.state);
    output->fill(sentinel);
    // A twin filled the same way, so the sentinel read back has gone through the same depth and
    // alpha state as the output's. Comparing with the sentinel itself would ignore what storing it
    // does to it.
    auto untouched = makeImage(c.outDepth, c.outBounds, c.state);
    untouched->fill(sentinel);
    ASSERT_EQ(p.effect->render(0, output, c.window), ofx::StatOK);
    // Empty for the windows beside the output, where each output pixel has to keep the sentinel.
    const OfxRectI written = intersect(c.window, c.outBounds);
    const Rgba blank{0, 0, 0, c.state == opaque ? 1.0f : 0.0f};
    for (int y = c.outBounds.y1; y < c.outBounds.y2; ++y)
      for (int x = c.outBounds.x1; x < c.outBounds.x2; ++x) {
        // The window test comes first. In the opaque 8-bit case larger than the source, with
        // window {-1,-1,5,4}, pixel (5,0) keeps the sentinel, (4,0) is written as opaque black and
        // (3,0) is copied from the source.
        const Rgba want = !inside(x, y, written)       ? untouched->get(x, y)
                          : inside(x, y, sourceBounds) ? source->get(x, y)
                                                       : blank;
        EXPECT_EQ(output->get(x, y), want) << x << "," << y;
      }
    p.expectBalanced();
  }
}

// Bad layouts are refused with kOfxStatErrFormat and released, and the user
// reads why on the instance until a render succeeds; other failures keep their
// own codes and release everything as well.
TEST(Image, Refusals) {
  using enum ofxhost::Components;
  constexpr Depth F = Depth::Float;
  // Three pixels wide, so a tight row is 12 bytes in 8-bit and 24 in 16-bit. The strides -11 and
  // 23 below each fall one byte short, the first by its magnitude.
  const OfxRectI bounds{0, 0, 3, 2};
  // clang-format off
  struct Case {
    const char *name;
    // Selects which image gets the format under test; the other gets a good one, so the message
    // has to name the right clip.
    bool badOutput;
    ofxhost::ImageFormat format;
    OfxPointD scale;
    OfxStatus status;
    const char *message; // the persistent error, null for none
  } cases[] = {
      {"RGB source", false, layout(F, RGB, bounds), {1, 1}, ofx::StatErrFormat,
       "Zarvik needs RGBA images in 8-bit, 16-bit or float; the Source clip delivered RGB float "
       "images."},
      {"alpha-only source", false, layout(F, Alpha, bounds), {1, 1}, ofx::StatErrFormat,
       "Zarvik needs RGBA images in 8-bit, 16-bit or float; the Source clip delivered alpha-only "
       "float images."},
      {"half-float source", false, layout(Depth::Half, RGBA, bounds), {1, 1}, ofx::StatErrFormat,
       "Zarvik needs RGBA images in 8-bit, 16-bit or float; the Source clip delivered RGBA "
       "half-float images."},
      {"null data", false, layout(F, RGBA, bounds, 0, true), {1, 1}, ofx::StatErrFormat,
       "Zarvik received no pixels for the Source clip's image."},
      {"empty bounds", false, layout(F, RGBA, {0, 0, 0, 2}), {1, 1}, ofx::StatErrFormat,
       "Zarvik received an empty image from the Source clip (bounds 0,0 to 0,2)."},
      {"too few row bytes",
       false, layout(Depth::Byte, RGBA, bounds, -11), {1, 1}, ofx::StatErrFormat,
       "Zarvik cannot read the Source clip's image: its rows are -11 bytes apart, but a row of it "
       "needs 12 bytes."},
      {"RGB output", true, layout(F, RGB, bounds), {1, 1}, ofx::StatErrFormat,
       "Zarvik needs RGBA images in 8-bit, 16-bit or float; the Output clip delivered RGB float "
       "images."},
      {"output too few row bytes",
       true, layout(Depth::Short, RGBA, bounds, 23), {1, 1}, ofx::StatErrFormat,
       "Zarvik cannot read the Output clip's image: its rows are 23 bytes apart, but a row of it "
       "needs 24 bytes."},
      {"render scale 0", false, layout(F, RGBA, bounds), {0, 1}, ofx::StatFailed, nullptr},
  };
  // clang-format on
  for (const Case &c : cases)
    for (const int suite : {2, 1, 0}) {
      SCOPED_TRACE(testing::Message() << c.name << ", message suite " << suite);
      // The second argument is the version of the message suite the host offers, 0 for none. The
      // render status must be the same for all three, but a persistent message can appear only
      // with version 2.
      Loaded p(true, suite);
      fullPathUnchanged(p);
      ofxhost::ImageFormat good;
      good.bounds = bounds;
      auto source = std::make_shared<ofxhost::Image>(c.badOutput ? good : c.format);
      auto output = std::make_shared<ofxhost::Image>(c.badOutput ? c.format : good);
      p.clip("Source").setImage(0, source);
      EXPECT_EQ(p.effect->render(0, output, std::nullopt, c.scale), c.status);
      // The source was fetched even when the output or the scale is at fault, so the balance check
      // that follows has a real fetch to account for.
      EXPECT_GT(p.clip("Source").fetches(), 0);
      p.expectBalanced();
      const auto shown = p.host.persistentMessage(p.effect->effect());
      const bool expected = c.message && suite == 2;
      ASSERT_EQ(shown.has_value(), expected);
      // The persistent message is itself in this list, so a count of 1 means that nothing was
      // posted beside it.
      EXPECT_EQ(p.host.messages().size(), expected ? 1u : 0u) << "nothing transient per frame";
      if (!expected) continue;
      EXPECT_EQ(shown->type, ofx::MessageError);
      // The text travels as the argument of a fixed format, so a percent sign in it would not be
      // read as a conversion.
      EXPECT_EQ(shown->format, "%s");
      EXPECT_EQ(shown->text, c.message);

      // The next successful render clears it, once.
      p.clip("Source").setImage(0, std::make_shared<ofxhost::Image>(good));
      // The first good render takes the message down; the second finds nothing shown and must not
      // clear again, so the count stays at 1.
      EXPECT_EQ(p.effect->render(0, std::make_shared<ofxhost::Image>(good)), ofx::StatOK);
      EXPECT_FALSE(p.host.persistentMessage(p.effect->effect()));
      EXPECT_EQ(p.effect->render(0, std::make_shared<ofxhost::Image>(good)), ofx::StatOK);
      EXPECT_EQ(p.host.persistentClears(), 1);
    }

  Loaded p; // no source image at all: the fetch is not optional
  EXPECT_EQ(p.effect->render(0, makeImage(Depth::Float, bounds)), ofx::StatFailed);
  p.expectBalanced();
}

// A host whose message functions fail still gets each render's own status,
// and nothing is cleared that was never shown.
TEST(Image, FailingMessageSuite) {
  const OfxRectI bounds{0, 0, 3, 2};
  Loaded p;
  fullPathUnchanged(p);
  // Both faults are in place before the first render, so the refusal's message fails to show and
  // the render must still answer with the format error, not with the message function's status.
  p.host.addFault({"setPersistentMessage", ofx::StatFailed, "", 0});
  p.host.addFault({"clearPersistentMessage", ofx::StatFailed, "", 0});
  p.clip("Source").setImage(
      0, std::make_shared<ofxhost::Image>(layout(Depth::Float, ofxhost::Components::RGB, bounds)));
  EXPECT_EQ(p.effect->render(0, makeImage(Depth::Float, bounds)), ofx::StatErrFormat);
  p.clip("Source").setImage(0, makeImage(Depth::Float, bounds));
  EXPECT_EQ(p.effect->render(0, makeImage(Depth::Float, bounds)), ofx::StatOK);
  EXPECT_EQ(p.host.calls("setPersistentMessage"), 1);
  // The only attempt to show a message failed, so the successful render has nothing to take down
  // and must not call the clear function at all.
  EXPECT_EQ(p.host.calls("clearPersistentMessage"), 0);
  p.expectBalanced();
}
