// The classic pass's vector loops give every pixel the bits of its
// single-pixel loop: each width the processor runs against the single-pixel
// loop, over rows of many widths (so that every group and tail position
// occurs) and pixels from a dense mix of ordinary, transparent, nearly
// transparent and non-finite values (test::mixedFrame).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "classic/Effects.h"
#include "engine/Hash.h"
#include "engine/Vector.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

// One row of the analogue test. The five amounts are copied into Settings, while scaleX goes into
// the Pass; what only labels a failure.
struct Case {
  const char *what;
  double rgb, bleed, scanlines, noise, dropout, scaleX;
};

TEST(ClassicLanes, AnalogueRowsGiveTheBitsOfTheSinglePixelLoop) {
  const Case cases[] = {
      {"noise and scanlines alone", 0, 0, 0.4, 0.3, 0, 1},
      {"noise alone", 0, 0, 0, 0.3, 0, 1},
      {"split alone", 6, 0, 0, 0, 0, 1},
      {"dropouts on most rows", 0, 0, 0, 0, 1, 1},
      {"split of one", 1, 0, 0.3, 0.12, 0.12, 1},
      {"split to the left", -3, 0, 0.5, 0.08, 0, 1},
      {"split wider than narrow rows", 40, 0, 0, 0.2, 0.5, 1},
      {"bleed alone", 0, 0.5, 0, 0, 0, 1},
      {"bleed with everything (the worn tape look)", 1.5, 0.5, 0.3, 0.12, 0.12, 1},
      {"full bleed, split to the left", -7, 1, 0.2, 0.3, 0.8, 1},
      {"short bleed at a small scale", 2, 0.1, 0.6, 0.5, 0.3, 0.25},
  };
  // Widths below four hold no full group at all. 203 is 25 groups of eight with 3 pixels over, or
  // 50 groups of four with 3 over; 64 divides evenly by both, so it has no tail.
  const std::int32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 33, 64, 203, 1001};
  const simd::Width wide[] = {simd::Width::four, simd::Width::eight};
  const Abort abort;
  for (const Case &c : cases) {
    // Fresh settings for each case, so a field that the case does not set keeps its default and
    // nothing carries over from the case before.
    Settings s;
    s.rgb = c.rgb;
    s.bleed = c.bleed;
    s.scanlines = c.scanlines;
    s.noise = c.noise;
    s.dropout = c.dropout;
    for (std::int32_t w : widths) {
      const std::int32_t h = 24;
      // The same pass serves the reference and every vector run, so the frame key cannot be what
      // makes them differ. The key changes with the width (1001 hashes 77077), and the unsigned
      // cast keeps the product free of signed overflow.
      const classic::Pass pass{.width = w,
                               .height = h,
                               .frameKey = hash32(std::uint32_t(w) * 77u),
                               .time = 0,
                               .scaleX = c.scaleX,
                               .scaleY = 1,
                               .abort = abort};
      const Frame in = test::mixedFrame(w, h, std::uint32_t(w));
      // The pass works in place, so the reference starts as a copy and the input stays intact for
      // the vector runs. The scratch frame is shared by all runs of this width, so what one run
      // leaves in it must not show in the next result.
      Frame expected = in, scratch;
      classic::analogue(expected, scratch, s, pass, simd::Width::one);
      for (simd::Width width : wide) {
        // A width the processor cannot run is passed over without failing; if neither runs, this
        // row is drawn once and compared with nothing.
        if (!simd::runs(width)) continue;
        SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(w) + ", " +
                     (width == simd::Width::four ? "four" : "eight") + " lanes");
        Frame out = in;
        classic::analogue(out, scratch, s, pass, width);
        // EXPECT rather than ASSERT lets the loops go on, so one run reports every failing mix of
        // case, row width and lane count.
        EXPECT_EQ(test::differentPixels(out, expected), 0) << "pixels made differently";
      }
    }
  }
}

// Blocks of many sizes over frames whose sizes leave partial blocks at the
// right and bottom edges.
TEST(ClassicLanes, PixelationGivesTheBitsOfTheSinglePixelLoop) {
  // With blocks of 4, 33 x 17 leaves one column and one row over (8 * 4 + 1 and 4 * 4 + 1), and 16
  // x 9 leaves only a row. 1 x 1 is smaller than every block tried.
  const std::int32_t sizes[][2] = {{1, 1}, {7, 5}, {16, 9}, {33, 17}, {203, 31}};
  const simd::Width wide[] = {simd::Width::four, simd::Width::eight};
  const Abort abort;
  // 2 and 3 are narrower than a group of four, 6 and 13 are no multiple of it, and 64 spans eight
  // groups of eight. Only the 203 wide frame is wider than a block of 64.
  for (std::int32_t block : {2, 3, 4, 6, 13, 64}) {
    Settings s;
    s.pixelSize = block;
    for (const auto &size : sizes) {
      const std::int32_t w = size[0], h = size[1];
      const classic::Pass pass{.width = w,
                               .height = h,
                               .frameKey = 1,
                               .time = 0,
                               .scaleX = 1,
                               .scaleY = 1,
                               .abort = abort};
      // The seed depends on the size and the block, so 7 x 5 gets 37 for blocks of 2 and 39 for
      // blocks of 4, and a failure repeats with the same pixels.
      const Frame in = test::mixedFrame(w, h, std::uint32_t(w * h + block));
      Frame expected = in;
      classic::pixelate(expected, s, pass, simd::Width::one);
      for (simd::Width width : wide) {
        if (!simd::runs(width)) continue;
        SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(w) + " x " +
                     std::to_string(h) + ", " + (width == simd::Width::four ? "four" : "eight") +
                     " lanes");
        Frame out = in;
        classic::pixelate(out, s, pass, width);
        EXPECT_EQ(test::differentPixels(out, expected), 0) << "pixels made differently";
      }
    }
  }
}

// Every level count, with and without the dither and the mix with the
// input, over rows that leave every tail length.
TEST(ClassicLanes, QuantisationGivesTheBitsOfTheSinglePixelLoop) {
  // Hides the outer Case within this test. The mix takes both ends, 0 and 1, as well as shares
  // between them.
  struct Case {
    std::int32_t levels;
    double dither, mix;
  } cases[] = {{2, 0, 1}, {8, 0.8, 1}, {8, 1, 0.5}, {255, 0.3, 0}, {256, 0.8, 0.25}, {5, 0, 0.7}};
  // 15 is one group of eight and 7 over, or three groups of four and 3 over.
  const std::int32_t widths[] = {1, 3, 4, 5, 8, 9, 12, 15, 17, 203};
  const simd::Width wide[] = {simd::Width::four, simd::Width::eight};
  const Abort abort;
  for (const Case &c : cases) {
    Settings s;
    s.levels = c.levels;
    s.dither = c.dither;
    s.mix = c.mix;
    for (std::int32_t w : widths) {
      const std::int32_t h = 12;
      const classic::Pass pass{.width = w,
                               .height = h,
                               .frameKey = 1,
                               .time = 0,
                               .scaleX = 1,
                               .scaleY = 1,
                               .abort = abort};
      // The two frames have different seeds: were they equal, a loop that mixed in the wrong one
      // could still give the expected pixels.
      const Frame input = test::mixedFrame(w, h, std::uint32_t(w) + 3);
      const Frame in = test::mixedFrame(w, h, std::uint32_t(w) + 4);
      Frame expected = in;
      classic::quantiseAndMix(expected, &input, s, pass, simd::Width::one);
      for (simd::Width width : wide) {
        if (!simd::runs(width)) continue;
        SCOPED_TRACE(std::to_string(c.levels) + " levels, dither " + std::to_string(c.dither) +
                     ", mix " + std::to_string(c.mix) + ", width " + std::to_string(w) + ", " +
                     (width == simd::Width::four ? "four" : "eight") + " lanes");
        // Each lane count starts from the unprocessed frame; going on from an earlier result would
        // quantise and mix twice.
        Frame out = in;
        classic::quantiseAndMix(out, &input, s, pass, width);
        EXPECT_EQ(test::differentPixels(out, expected), 0) << "pixels made differently";
      }
    }
  }
}

} // namespace
} // namespace zarvik
