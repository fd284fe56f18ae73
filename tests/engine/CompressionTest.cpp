#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/Compression.h"
#include "engine/Numeric.h"
#include "parallel/Parallel.h"
#include "tests/engine/Support.h"

using namespace zarvik;
using zarvik::test::makeFrame;
using zarvik::test::sameBits;

namespace {

constexpr std::uint32_t frameSeed = 0x1234567u;

// The block offset of block (bx, by) at full compression strength c.
float blockOffset(std::uint32_t bx, std::uint32_t by, float c) {
  return (toUnit(cellHash(frameSeed, bx, by, 0x51)) - 0.5f) * c * 0.2f;
}

Frame run(const Frame &in, const Settings &s, const FrameView *delay = nullptr, double scale = 1) {
  Frame work = in, scratch;
  compressionPass(work, scratch, s, frameSeed, delay, scale, scale, {});
  return work;
}

float chromaOf(const Pixel &p) { return p.r / p.a - luma(p); }

} // namespace

// Unpremultiplied channels are quantised to 64 - 60c levels, pulled by c and
// offset per block; transparent pixels are pulled to 0.
TEST(Compression, QuantisationLevelsAndOffsets) {
  struct Case {
    const char *name;
    double compression;
    float value, alpha, expected; // expected before the block offset
  } cases[] = {
      {"levels 4", 1, 0.3f, 1, 0.25f},
      {"half rounds away", 1, 0.125f, 1, 0.25f},
      {"up a step", 1, 0.4f, 1, 0.5f},
      {"premultiplied", 1, 0.15f, 0.5f, 0.125f},
      {"levels 34 at half", 0.5, 0.3f, 1, 0.3f + 0.5f * (10.0f / 34.0f - 0.3f)},
      {"transparent", 0.5, 0.2f, 0, 0.1f},
      {"transparent at full", 1, 0.2f, 0, 0},
  };
  for (const Case &c : cases) {
    Settings s;
    s.compression = c.compression;
    s.codecBlock = 4;
    const Frame in = makeFrame(8, 4, [&](auto, auto) {
      return Pixel{c.value, c.value, c.value, c.alpha};
    });
    const Frame out = run(in, s);
    for (std::uint32_t bx = 0; bx < 2; ++bx) {
      const float n = blockOffset(bx, 0, float(c.compression));
      EXPECT_LE(std::fabs(n), 0.1f);
      EXPECT_NEAR(out.at(std::int32_t(bx) * 4 + 1, 2).g, c.expected + n * c.alpha, 1e-6) << c.name;
    }
  }
}

// A vertical edge from 0 to 1 luminance overshoots by -0.7 and +0.7, also
// across a block border; flat regions and the frame edges get 0.
TEST(Compression, RingingAtHorizontalEdges) {
  Settings s;
  s.ringing = 1;
  s.codecBlock = 4;
  for (float alpha : {1.0f, 0.5f, 0.0f}) {
    const Frame in = makeFrame(8, 3, [&](std::int32_t x, std::int32_t) {
      const float v = x < 4 ? 0.0f : alpha;
      return Pixel{v, v, v, alpha};
    });
    const Frame out = run(in, s);
    const float k = 0.7f * alpha;
    for (std::int32_t x = 0; x < 8; ++x) {
      const float expected = in.at(x, 1).r + (x == 3 ? -k : x == 4 ? k : 0.0f);
      EXPECT_NEAR(out.at(x, 1).r, expected, 1e-6) << "alpha " << alpha << " x " << x;
      EXPECT_EQ(out.at(x, 1).a, alpha);
    }
  }
}

// Chroma blocks keep each pixel's luminance and give every pixel of a block
// the block's mean chroma.
TEST(Compression, ChromaBlocksKeepLuminance) {
  Settings s;
  s.chromaBlocks = 1;
  s.codecBlock = 4;
  const Frame in = test::texturedFrame(8, 8, 11);
  const Frame out = run(in, s);
  for (std::int32_t by = 0; by < 2; ++by)
    for (std::int32_t bx = 0; bx < 2; ++bx) {
      double mean = 0;
      for (std::int32_t y = by * 4; y < by * 4 + 4; ++y)
        for (std::int32_t x = bx * 4; x < bx * 4 + 4; ++x)
          mean += chromaOf(in.at(x, y)) / 16;
      for (std::int32_t y = by * 4; y < by * 4 + 4; ++y)
        for (std::int32_t x = bx * 4; x < bx * 4 + 4; ++x) {
          EXPECT_NEAR(luma(out.at(x, y)), luma(in.at(x, y)), 1e-5);
          EXPECT_NEAR(chromaOf(out.at(x, y)), mean, 1e-5);
        }
    }
  // A block of one colour keeps it; a half share moves halfway.
  const Frame flat = makeFrame(4, 4, [](auto, auto) { return Pixel{0.4f, 0.2f, 0.1f, 0.5f}; });
  const Frame kept = run(flat, s);
  for (const Pixel &p : kept.pixels) {
    EXPECT_NEAR(p.r, 0.4f, 1e-6);
    EXPECT_NEAR(p.b, 0.1f, 1e-6);
    EXPECT_EQ(p.a, 0.5f);
  }
  s.chromaBlocks = 0.5;
  const Frame half = run(in, s);
  s.chromaBlocks = 1;
  for (std::size_t i = 0; i < in.pixels.size(); ++i)
    EXPECT_NEAR(half.pixels[i].r, (in.pixels[i].r + out.pixels[i].r) / 2, 1e-6);
}

// Stale blocks take 85% of the delay frame; without a usable delay frame
// nothing is stale.
TEST(Compression, StalePatches) {
  Settings s;
  s.stale = 1;
  const Frame in = test::texturedFrame(20, 12, 1);
  const Frame old = test::texturedFrame(20, 12, 2);
  const Frame small = test::texturedFrame(10, 12, 2);
  const FrameView delay(old), wrong(small);
  const Frame out = run(in, s, &delay);
  for (std::size_t i = 0; i < in.pixels.size(); ++i) {
    const Pixel &p = in.pixels[i];
    const Pixel &d = old.pixels[i];
    EXPECT_EQ(out.pixels[i].g, p.g + (d.g - p.g) * 0.85f);
    EXPECT_EQ(out.pixels[i].a, p.a + (d.a - p.a) * 0.85f);
  }
  EXPECT_TRUE(sameBits(run(in, s), in));
  EXPECT_TRUE(sameBits(run(in, s, &wrong), in));
}

// codecBlock at the render scale, clipped to the frame: chroma is shared
// exactly within the expected blocks.
TEST(Compression, BlockGridFollowsRenderScale) {
  struct Case {
    std::int32_t block;
    double scale;
    std::int32_t w, h, bw, bh;
  } cases[] = {{16, 0.5, 24, 20, 8, 8}, {128, 1, 10, 6, 10, 6}, {5, 1, 12, 7, 5, 5}};
  for (const Case &c : cases) {
    Settings s;
    s.chromaBlocks = 1;
    s.codecBlock = c.block;
    const Frame in = test::texturedFrame(c.w, c.h, 5);
    const Frame out = run(in, s, nullptr, c.scale);
    for (std::int32_t y = 0; y < c.h; ++y)
      for (std::int32_t x = 0; x < c.w; ++x) {
        const float first = chromaOf(out.at(x / c.bw * c.bw, y / c.bh * c.bh));
        ASSERT_NEAR(chromaOf(out.at(x, y)), first, 1e-5) << c.block << " at " << x << "," << y;
      }
    if (c.bw < c.w) {
      EXPECT_GT(std::fabs(chromaOf(out.at(c.bw - 1, 0)) - chromaOf(out.at(c.bw, 0))), 1e-3);
    }
  }
}

// The result lands in the working frame and the old working pixels become
// the scratch frame, whatever the scratch frame held before.
TEST(Compression, ExchangesWorkingAndScratch) {
  Settings s;
  s.compression = 0.7;
  const Frame in = test::texturedFrame(16, 8, 3);
  for (Frame scratch : {Frame(), Frame(3, 3), Frame(16, 8)}) {
    const bool sized = scratch.width == 16 && scratch.height == 8;
    const Pixel *storage = scratch.pixels.data();
    Frame work = in;
    compressionPass(work, scratch, s, frameSeed, nullptr, 1, 1, {});
    EXPECT_TRUE(sameBits(scratch, in));
    EXPECT_EQ(work.width, 16);
    EXPECT_EQ(work.height, 8);
    EXPECT_TRUE(sameBits(work, run(in, s)));
    if (sized) {
      EXPECT_EQ(work.pixels.data(), storage);
    }
  }
}

// A moved-from scratch frame keeps its size but holds no pixels; it is
// replaced, not written.
TEST(Compression, ScratchWithoutStorageIsReplaced) {
  Settings s;
  s.compression = 0.7;
  const Frame in = test::texturedFrame(16, 8, 3);
  Frame scratch(16, 8);
  const Frame taken = std::move(scratch);
  ASSERT_TRUE(scratch.pixels.empty());
  Frame work = in;
  compressionPass(work, scratch, s, frameSeed, nullptr, 1, 1, {});
  EXPECT_TRUE(sameBits(work, run(in, s)));
  EXPECT_TRUE(sameBits(scratch, in));
}

TEST(Compression, SameResultOnAnyThreadCountAndAborts) {
  const Frame in = test::texturedFrame(251, 163, 8);
  const Frame old = test::texturedFrame(251, 163, 9);
  const FrameView delay(old);
  Settings s;
  s.compression = 0.6;
  s.chromaBlocks = 0.7;
  s.ringing = 0.5;
  s.stale = 0.3;
  s.codecBlock = 12;
  const Frame serial = test::onOneThread([&] { return run(in, s, &delay, 0.75); });
  EXPECT_TRUE(sameBits(serial, run(in, s, &delay, 0.75)));
  EXPECT_FALSE(sameBits(serial, in));
  Frame work = in, scratch;
  EXPECT_THROW(compressionPass(work, scratch, s, frameSeed, &delay, 1, 1, [] { return true; }),
               Cancelled);
}

// The pair loop gives every pixel the bits of the one-pixel loop, over
// widths that leave every pair and tail position, block sizes that split
// pairs, and a dense mix of ordinary, transparent and non-finite values.
TEST(CompressionLanes, PairLoopGivesTheBitsOfTheOnePixelLoop) {
  if (!simd::runs(simd::Width::eight)) GTEST_SKIP() << "no pair loop on this processor or build";
  struct Case {
    const char *what;
    double compression, chroma, ringing, stale;
    std::int32_t block;
  } cases[] = {
      {"quantisation alone", 0.35, 0, 0, 0, 16},
      {"full strength in odd blocks", 1, 0, 0, 0, 7},
      {"chroma share", 0.5, 0.5, 0, 0, 16},
      {"full chroma with ringing", 0.2, 1, 0.8, 0, 5},
      {"stale patches with everything", 0.5, 0.5, 0.5, 0.6, 8},
  };
  const std::int32_t widths[] = {1, 2, 3, 5, 8, 9, 17, 33, 203};
  for (const Case &c : cases) {
    Settings s;
    s.compression = c.compression;
    s.chromaBlocks = c.chroma;
    s.ringing = c.ringing;
    s.stale = c.stale;
    s.codecBlock = c.block;
    for (std::int32_t w : widths) {
      SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(w));
      const Frame in = test::mixedFrame(w, 20, std::uint32_t(w));
      const Frame previous = test::mixedFrame(w, 20, std::uint32_t(w) + 1);
      const FrameView delay(previous);
      Frame one = in, eight = in, scratch;
      compressionPass(one, scratch, s, frameSeed, &delay, 1, 1, {}, simd::Width::one);
      compressionPass(eight, scratch, s, frameSeed, &delay, 1, 1, {}, simd::Width::eight);
      EXPECT_EQ(test::differentPixels(eight, one), 0) << "pixels made differently";
    }
  }
}
