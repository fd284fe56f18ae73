/*
 * Checks block motion estimation on generated pictures. A reference is moved by a known number of
 * pixels, estimateMotion compares the moved frame with it, and the vectors of the inner blocks
 * must lead back to where the content was. Other tests cover the size of the grid, the empty field
 * for an unusable reference, the lookup by pixel position and cancelling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "stages/Motion.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

using test::makeFrame;
using test::texturedFrame;

// The reference moved by (sx, sy): the content at (x, y) now was at
// (x - sx, y - sy) in the reference (edges repeat).
Frame shifted(const Frame &reference, std::int32_t sx, std::int32_t sy) {
  // Pixels are pulled from the reference: with sx = 3, column 10 reads column 7, and columns 0 to
  // 3 all read column 0.
  return makeFrame(reference.width, reference.height, [&](std::int32_t x, std::int32_t y) {
    return reference.at(std::clamp(x - sx, 0, reference.width - 1),
                        std::clamp(y - sy, 0, reference.height - 1));
  });
}

// Blocks whose search window stays clear of the frame edges.
template <class F> void forInnerBlocks(const MotionField &f, F check) {
  // The outer ring of blocks is skipped, as repeated edge pixels have no true match there. A 192 x
  // 160 frame with blocks of 32 has 6 x 5 blocks, of which 4 x 3 are checked; a grid under 3
  // blocks in either direction would check nothing.
  for (std::int32_t j = 1; j + 1 < f.rows; ++j)
    for (std::int32_t i = 1; i + 1 < f.columns; ++i)
      check(f.vectors[std::size_t(j * f.columns + i)], i, j);
}

// Smooth, non-repeating shading: the coarse search lands near the true
// displacement, so the refinement can reach shifts off the coarse grid.
Frame shadedFrame(std::int32_t w, std::int32_t h) {
  return makeFrame(w, h, [](std::int32_t x, std::int32_t y) {
    const float v = 0.5f + 0.2f * std::sin(0.13f * float(x) + 0.05f * float(y)) +
                    0.2f * std::cos(0.09f * float(y) - 0.04f * float(x));
    return Pixel{v, 0.8f * v, 1.0f - v, 1};
  });
}

TEST(Motion, FindsTheDisplacementOfAShiftedPicture) {
  const Frame reference = shadedFrame(192, 160);
  struct Case {
    const char *name;
    std::int32_t shiftX, shiftY;
    double scaleX;
    // Minus the shift, because a vector points from the current frame back into the reference:
    // content moved right by 3 is found 3 columns to the left.
    float expectX, expectY;
  } cases[] = {
      {"still", 0, 0, 1, 0, 0},
      {"right by 3", 3, 0, 1, -3, 0},
      {"off the coarse grid", -4, 2, 1, 4, -2},
      {"down by 5", 0, 5, 1, 0, -5},
      {"radius 12 reaches 8", 8, 0, 1, -8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Frame current = shifted(reference, c.shiftX, c.shiftY);
    const MotionField f =
        estimateMotion(current, FrameView(reference), 32, 12, c.scaleX, 1.0, Abort{});
    forInnerBlocks(f, [&](const Vector &v, std::int32_t i, std::int32_t j) {
      EXPECT_EQ(v.x, c.expectX) << i << "," << j;
      EXPECT_EQ(v.y, c.expectY) << i << "," << j;
    });
  }
  // Against itself even the edge blocks match exactly, so here the whole field is checked.
  const MotionField same = estimateMotion(reference, FrameView(reference), 32, 12, 1, 1, Abort{});
  for (const Vector &v : same.vectors)
    EXPECT_EQ(v.confidence, 1.0f);
}

TEST(Motion, RadiusFollowsTheRenderScale) {
  // A radius of 12 becomes 6 at half scale and 1 at a tenth.
  const Frame reference = texturedFrame(192, 160);
  // A shift of 5 lies inside the radius of 6, so both bounds are -5 and demand the exact vector. A
  // shift of 8 is out of reach, so the bounds merely hold the result within the radius.
  struct Case {
    const char *name;
    double scaleX;
    std::int32_t shift;
    float lowest, highest;
  } cases[] = {
      {"within the scaled radius", 0.5, 5, -5, -5},
      {"beyond the scaled radius", 0.5, 8, -6, 6},
      {"radius below 2 becomes 1", 0.1, 3, -1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MotionField f = estimateMotion(shifted(reference, c.shift, 0), FrameView(reference), 32,
                                         12, c.scaleX, 1.0, Abort{});
    forInnerBlocks(f, [&](const Vector &v, std::int32_t, std::int32_t) {
      EXPECT_GE(v.x, c.lowest);
      EXPECT_LE(v.x, c.highest);
    });
  }
}

TEST(Motion, EqualCostsKeepTheFirstCandidateInScanOrder) {
  // A picture that depends on x + y only, moved right by 3: every displacement
  // with dx + dy = -3 matches exactly, so only the distance penalty and the
  // scan order decide. The coarse scan (rows outer) meets (0, -3) before
  // (-3, 0); the refinement around it meets (-1, -2) before (-2, -1).
  const Frame reference = makeFrame(192, 160, [](std::int32_t x, std::int32_t y) {
    const float v = toUnit(hash32(std::uint32_t(x + y) + 11u));
    return Pixel{v, v, v, 1};
  });
  const MotionField f =
      estimateMotion(shifted(reference, 3, 0), FrameView(reference), 32, 12, 1, 1, Abort{});
  forInnerBlocks(f, [&](const Vector &v, std::int32_t, std::int32_t) {
    // (-1, -2) and (-2, -1) are equally long, so this result pins the scan order; a search that
    // met the other one first would fail here.
    EXPECT_EQ(v.x, -1.0f);
    EXPECT_EQ(v.y, -2.0f);
  });
}

TEST(Motion, GridFollowsBlockSizeAndScale) {
  // The block is scaled, raised to at least 8 and cut to the frame, and partial blocks count as
  // whole ones. For 100 x 50 with blocks of 32, 100 / 32 rounds up to 4 columns and 50 / 32 to 2
  // rows.
  struct Case {
    const char *name;
    std::int32_t width, height, block;
    double scale;
    std::int32_t blockWidth, columns, rows;
  } cases[] = {
      {"block below 8 is raised to 8", 64, 32, 4, 1.0, 8, 8, 4},
      {"block 16 at half scale", 64, 32, 16, 0.5, 8, 8, 4},
      {"partial last blocks", 100, 50, 32, 1.0, 32, 4, 2},
      {"block larger than the frame", 20, 10, 64, 1.0, 20, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Frame frame = texturedFrame(c.width, c.height);
    const MotionField f =
        estimateMotion(frame, FrameView(frame), c.block, 12, c.scale, c.scale, Abort{});
    EXPECT_EQ(f.blockWidth, c.blockWidth);
    EXPECT_EQ(f.blockHeight, std::min(c.blockWidth, c.height));
    EXPECT_EQ(f.columns, c.columns);
    EXPECT_EQ(f.rows, c.rows);
    EXPECT_EQ(f.vectors.size(), std::size_t(c.columns * c.rows));
  }
}

TEST(Motion, UnusableReferenceGivesTheEmptyField) {
  const Frame current = texturedFrame(64, 32);
  const Frame other = texturedFrame(64, 33);
  // Size and stride are right, at 16 bytes a pixel, so the null pointer alone makes this view
  // unusable.
  const FrameView noPixels(nullptr, 64, 32, 64 * 16);
  for (const FrameView &reference : {FrameView(other), noPixels}) {
    const MotionField f = estimateMotion(current, reference, 32, 12, 1, 1, Abort{});
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(f.columns, 0);
    // The empty field has no block to clamp to; a lookup must still give a zero vector with
    // confidence 0.
    const Vector v = f.at(10, 10);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.confidence, 0.0f);
  }
}

TEST(Motion, LookupClampsToTheGrid) {
  MotionField f;
  f.columns = 3;
  f.rows = 2;
  f.blockWidth = 4;
  f.blockHeight = 5;
  // Vector x holds the block's own index, row * 3 + column. Pixel (11, 9) is in column 11 / 4 = 2
  // and row 9 / 5 = 1, so index 5; (-1, 7) clamps to column 0 in row 1, so index 3.
  for (int i = 0; i < 6; ++i)
    f.vectors.push_back({float(i), 0, 1});
  struct Case {
    std::int32_t x, y;
    float index;
  } cases[] = {{0, 0, 0},  {3, 4, 0},   {4, 0, 1},     {11, 9, 5},  {-7, -1, 0},
               {-1, 7, 3}, {500, 0, 2}, {500, 500, 5}, {8, -100, 2}};
  for (const Case &c : cases)
    EXPECT_EQ(f.at(c.x, c.y).x, c.index) << c.x << "," << c.y;
}

TEST(Motion, AbortStopsEstimation) {
  const Frame frame = texturedFrame(64, 32);
  EXPECT_THROW(estimateMotion(frame, FrameView(frame), 32, 12, 1, 1, [] { return true; }),
               Cancelled);
}

} // namespace
} // namespace zarvik
