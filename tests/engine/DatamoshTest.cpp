/*
 * Checks freezePass and motionDatamosh on small frames whose pixel values encode their origin, so
 * a wrong frame, bucket or offset shows up as a wrong number. The freeze tests set up three bucket
 * views by hand or through temporalPlan and findHistory, run the pass, and work out the expected
 * bucket of a block with bucketOf. The motion tests pair a delayed frame with a hand-made vector
 * field. Both passes write into the frame they are given, so a picture to be compared starts as a
 * fresh copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/Datamosh.h"
#include "engine/History.h"
#include "engine/Numeric.h"
#include "engine/Temporal.h"
#include "parallel/Parallel.h"
#include "tests/engine/Support.h"

using namespace zarvik;
using zarvik::test::makeFrame;
using zarvik::test::sameBits;

namespace {

// Frame n of a synthetic clip: red holds the frame number, green and blue the
// pixel position, so every output pixel tells where it came from.
Frame clipFrame(double n, std::int32_t w, std::int32_t h) {
  return makeFrame(w, h, [&](std::int32_t x, std::int32_t y) {
    return Pixel{float(n), float(x), float(y), 1.0f};
  });
}

// Repeats the pass's own choice of bucket, so the hash arguments, 0x3d included, must stay equal
// to those freezePass uses. The unit value is cut into thirds: 0.5 gives 1.5, hence bucket 1. The
// min keeps the index at 2 should the product ever reach 3.
std::uint32_t bucketOf(std::int32_t seed, std::int32_t bx, std::int32_t by) {
  const float u = toUnit(cellHash(std::uint32_t(seed), std::uint32_t(bx), std::uint32_t(by), 0x3d));
  return std::min(std::uint32_t(u * 3.0f), 2u);
}

MotionField uniformField(std::int32_t columns, std::int32_t rows, std::int32_t bw, std::int32_t bh,
                         Vector v) {
  MotionField f;
  f.columns = columns;
  f.rows = rows;
  f.blockWidth = bw;
  f.blockHeight = bh;
  // Vectors are stored row by row, so block (bx, by) sits at by * columns + bx. The callers choose
  // grids that cover their frames, such as 3 x 2 blocks of 4 for 12 x 8 pixels.
  f.vectors.assign(std::size_t(columns) * std::size_t(rows), v);
  return f;
}

} // namespace

// Freeze mode with period 12 and recovery 0.25: each bucket holds fully for
// ten frames of its interval, then fades back over the last two; the three
// buckets run 0, 4 and 8 frames apart.
TEST(Datamosh, FreezeRecoveryWeightsPerBucket) {
  Settings s;
  s.freeze = 1;
  s.block = 1;
  s.freezePeriod = 12;
  s.freezeRecovery = 0.25;
  // With black here and red 1 in the held frames, the blended red is the hold weight itself, while
  // green, b + 1 times that weight, identifies the bucket.
  const Frame current = makeFrame(24, 24, [](auto, auto) { return Pixel{0, 0, 0, 1}; });
  std::array<Frame, 3> held;
  for (std::uint32_t b = 0; b < 3; ++b)
    held[b] = makeFrame(24, 24, [&](auto, auto) { return Pixel{1, float(b + 1), 0, 1}; });
  const std::array<FrameView, 3> views{FrameView(held[0]), FrameView(held[1]), FrameView(held[2])};
  const std::array<const FrameView *, 3> ptrs{&views[0], &views[1], &views[2]};
  const std::int32_t offsets[3] = {0, 4, 8};
  std::array<int, 3> seen{};
  // These 26 frames span more than two intervals, so each bucket is seen passing from its fade
  // into a new hold twice.
  for (int t = 0; t <= 25; ++t) {
    Frame work = current;
    freezePass(work, s, ptrs, t, 1, 1, {});
    for (std::int32_t y = 0; y < 24; ++y)
      for (std::int32_t x = 0; x < 24; ++x) {
        const std::uint32_t b = bucketOf(s.seed, x, y);
        // Frames since the bucket's last anchor. C++ keeps the sign in %, so 12 is added before
        // the second %: t = 2 in bucket 2 gives -6, then 6. Recovery spans 12 * 0.25 = 3 frames
        // and the weight is (12 - k) / 3 capped at 1, so k = 9 still holds fully, 10 gives 2/3 and
        // 11 gives 1/3.
        const int k = ((t - offsets[b]) % 12 + 12) % 12;
        const float w = k <= 9 ? 1.0f : k == 10 ? 2.0f / 3.0f : 1.0f / 3.0f;
        const Pixel &p = work.at(x, y);
        ASSERT_NEAR(p.r, w, 1e-6) << "t " << t << " bucket " << b;
        ASSERT_NEAR(p.g, float(b + 1) * w, 1e-5);
        ++seen[b];
      }
  }
  for (int n : seen)
    EXPECT_GT(n, 0);
}

// The held blocks depend on the seed and position only, never on the time;
// unselected blocks keep the current picture.
TEST(Datamosh, FreezeSelectionIsFixedForTheClip) {
  Settings s;
  s.freeze = 0.5;
  s.block = 4;
  s.freezeMode = 1;
  const Frame current = clipFrame(50, 64, 64);
  const Frame old = clipFrame(7, 64, 64);
  const FrameView v(old);
  std::vector<bool> first;
  for (double t : {3.0, 40.0, 41.5}) {
    Frame work = current;
    // One view serves all three buckets, so red 7 means selected and red 50 means left alone,
    // whichever bucket a block falls in.
    freezePass(work, s, {&v, &v, &v}, t, 1, 1, {});
    std::vector<bool> held;
    for (std::int32_t by = 0; by < 16; ++by)
      for (std::int32_t bx = 0; bx < 16; ++bx) {
        const float r = work.at(bx * 4, by * 4).r;
        for (std::int32_t y = by * 4; y < by * 4 + 4; ++y)
          for (std::int32_t x = bx * 4; x < bx * 4 + 4; ++x)
            ASSERT_EQ(work.at(x, y).r, r);
        held.push_back(r == 7);
        // Selection draws from the same hash as bucketOf but with 0x3e, so being held and being in
        // a given bucket are separate draws. The literal 1 stands in the seed's place while s.seed
        // keeps its default, so the two have to agree.
        const float u = toUnit(cellHash(1, std::uint32_t(bx), std::uint32_t(by), 0x3e));
        EXPECT_EQ(r == 7, u < 0.5) << bx << "," << by;
      }
    if (first.empty()) first = held;
    EXPECT_EQ(held, first) << "time " << t;
  }
  // At freeze 0.5 about 128 of the 16 x 16 = 256 blocks should be held. The bounds lie 48 to
  // either side, six standard deviations of a fair draw, so they catch a skewed hash and leave
  // room for ordinary scatter.
  const auto count = std::count(first.begin(), first.end(), true);
  EXPECT_GT(count, 80);
  EXPECT_LT(count, 176);
}

// Blocks follow the block setting at the render scale; a block larger than
// the frame gives one block row.
TEST(Datamosh, FreezeBlockGridFollowsRenderScale) {
  // bw and bh are the expected block size in pixels: block times scale on each axis, cut to the
  // frame. 32 at 0.5 gives 16 x 16, 8 at (1, 0.5) gives 8 x 4, and 600 on a 40 x 100 frame makes
  // the whole frame one block.
  struct Case {
    std::int32_t block;
    double sx, sy;
    std::int32_t w, h, bw, bh;
  } cases[] = {
      {32, 0.5, 0.5, 64, 48, 16, 16}, {600, 1, 1, 40, 100, 40, 100}, {8, 1, 0.5, 40, 20, 8, 4}};
  for (const Case &c : cases) {
    Settings s;
    s.freeze = 1;
    s.freezeMode = 1;
    s.block = c.block;
    std::array<Frame, 3> held;
    for (int b = 0; b < 3; ++b)
      held[b] = clipFrame(b, c.w, c.h);
    const std::array<FrameView, 3> v{FrameView(held[0]), FrameView(held[1]), FrameView(held[2])};
    Frame work = clipFrame(99, c.w, c.h);
    freezePass(work, s, {&v[0], &v[1], &v[2]}, 30, c.sx, c.sy, {});
    for (std::int32_t y = 0; y < c.h; ++y)
      for (std::int32_t x = 0; x < c.w; ++x) {
        const Pixel &p = work.at(x, y);
        // Held frame b has red b, so red must equal the bucket number; 99 would mean the block was
        // not replaced. Green and blue show that the held pixel came from the same position.
        ASSERT_EQ(p.r, float(bucketOf(s.seed, x / c.bw, y / c.bh))) << "block " << c.block;
        ASSERT_EQ(p.g, float(x));
        ASSERT_EQ(p.b, float(y));
      }
  }
}

// A missing view leaves its bucket alone, and so does a view of another size.
TEST(Datamosh, FreezeWithoutUsableViewsKeepsBlocks) {
  Settings s;
  s.freeze = 1;
  s.block = 2;
  const Frame current = clipFrame(9, 32, 32);
  const Frame old = clipFrame(4, 32, 32);
  const Frame small = clipFrame(5, 16, 16);
  // Three red values keep the outcomes apart: 9 is the untouched picture, 4 the usable view, and 5
  // would reveal pixels read from the 16 x 16 view.
  const FrameView v(old), wrong(small);
  struct Case {
    const char *name;
    std::array<const FrameView *, 3> views;
    std::array<bool, 3> used;
  } cases[] = {{"none", {nullptr, nullptr, nullptr}, {false, false, false}},
               {"middle only", {nullptr, &v, nullptr}, {false, true, false}},
               {"wrong size", {&wrong, &v, &wrong}, {false, true, false}}};
  for (const Case &c : cases) {
    Frame work = current;
    freezePass(work, s, c.views, 100, 1, 1, {});
    for (std::int32_t y = 0; y < 32; ++y)
      for (std::int32_t x = 0; x < 32; ++x) {
        const bool used = c.used[bucketOf(s.seed, x / 2, y / 2)];
        ASSERT_EQ(work.at(x, y).r, used ? 4.0f : 9.0f) << c.name;
      }
  }
}

// Through the temporal plan: in Freeze mode each bucket shows its anchor frame,
// in Delayed-patches mode the frame (b + 1) x delay back; at the clip start the
// picture is unchanged.
TEST(Datamosh, FreezeBucketsShowTheirPlannedFrames) {
  // Anchors are the latest offset + 12n not after the time. At 25 the offsets 0, 4 and 8 give 24,
  // 16 and 20. Delayed patches step back 3, 6 and 9 frames to 22, 19 and 16.
  struct Case {
    const char *name;
    std::int32_t mode;
    double time;
    std::array<double, 3> shown; // per bucket; the time itself = unchanged
  } cases[] = {{"freeze at 25", 0, 25, {24, 16, 20}},
               {"freeze at 12", 0, 12, {12, 4, 8}},
               {"delayed at 25", 1, 25, {22, 19, 16}},
               {"clip start", 0, 0, {0, 0, 0}}};
  std::vector<Frame> clip;
  for (int n = 0; n <= 30; ++n)
    clip.push_back(clipFrame(n, 24, 24));
  for (const Case &c : cases) {
    Settings s;
    s.freeze = 1;
    s.block = 3;
    s.freezeMode = c.mode;
    s.freezeRecovery = 0;
    const TemporalPlan plan = temporalPlan(s, c.time, 0, 30);
    std::vector<HistoryFrame> history;
    // Only the times the plan asked for are supplied, so a plan that omits a needed frame fails
    // here. Each time is also used as an index into clip, which works because the planned times
    // are whole frame numbers from 0 to 30.
    for (double h : plan.historyTimes)
      history.push_back({h, FrameView(clip[std::size_t(h)])});
    std::array<const FrameView *, 3> views{};
    for (std::size_t b = 0; b < 3; ++b)
      views[b] = findHistory(history, plan.freezeTimes[b], c.time, 24, 24);
    Frame work = clip[std::size_t(c.time)];
    freezePass(work, s, views, c.time, 1, 1, {});
    for (std::int32_t y = 0; y < 24; ++y)
      for (std::int32_t x = 0; x < 24; ++x)
        ASSERT_EQ(work.at(x, y).r, float(c.shown[bucketOf(s.seed, x / 3, y / 3)])) << c.name;
  }
}

// The delay frame's pixels (red = x, green = y) sampled along a uniform field.
TEST(Datamosh, MotionSamplesAlongTheVectors) {
  const std::int32_t W = 12, H = 8;
  const Frame delayed = makeFrame(W, H, [](std::int32_t x, std::int32_t y) {
    return Pixel{float(x), float(y), 0, 1};
  });
  const Frame current = makeFrame(W, H, [](auto, auto) { return Pixel{-1, -1, 5, 1}; });
  // Samples beyond the border take the nearest edge pixel: x = 11 with dx = 2 aims at 13 and reads
  // 11.
  auto edge = [](double v, std::int32_t n) { return float(std::clamp(v, 0.0, double(n - 1))); };
  // dx and dy are the vector times the trail, so (1, 0.5) at trail 2 gives (2, 1). A vector of
  // exactly 0.01 still counts as still. Trail 0 removes the offset, yet the moving block is
  // replaced by the delayed picture. On this linear ramp an interpolated sample equals its
  // coordinate, such as 3.25 at x = 3 with dx = 0.25.
  struct Case {
    const char *name;
    Vector v;
    double trail, mosh;
    bool moved;
    double dx, dy; // expected offset of the sample point
  } cases[] = {{"still", {0.005f, 0.005f, 1}, 3, 1, false, 0, 0},
               {"at the threshold", {0.01f, 0, 1}, 3, 1, false, 0, 0},
               {"trail 0 keeps the position", {3, 1, 1}, 0, 1, true, 0, 0},
               {"trail stretches", {1, 0.5f, 1}, 2, 1, true, 2, 1},
               {"far outside clamps", {-20, -30, 1}, 1, 1, true, -20, -30},
               {"fractional", {0.25f, 0, 1}, 1, 1, true, 0.25, 0}};
  for (const Case &c : cases) {
    Settings s;
    s.motionMosh = c.mosh;
    s.motionTrail = c.trail;
    Frame work = current;
    motionDatamosh(work, s, uniformField(3, 2, 4, 4, c.v), FrameView(delayed), {});
    for (std::int32_t y = 0; y < H; ++y)
      for (std::int32_t x = 0; x < W; ++x) {
        const Pixel &p = work.at(x, y);
        if (!c.moved) {
          ASSERT_TRUE(p.r == -1 && p.g == -1 && p.b == 5) << c.name;
          continue;
        }
        ASSERT_FLOAT_EQ(p.r, edge(x + c.dx, W)) << c.name << " at " << x << "," << y;
        ASSERT_FLOAT_EQ(p.g, edge(y + c.dy, H)) << c.name;
        ASSERT_EQ(p.b, 0.0f);
      }
  }
}

// Moving and still blocks in one field; the amount blends, and an empty field
// changes nothing.
TEST(Datamosh, MotionActsOnMovingBlocksOnly) {
  const Frame delayed = makeFrame(8, 8, [](auto, auto) { return Pixel{1, 1, 1, 1}; });
  const Frame current = makeFrame(8, 8, [](auto, auto) { return Pixel{0, 0, 0, 0}; });
  MotionField field = uniformField(2, 2, 4, 4, Vector{0, 0, 1});
  field.vectors[1] = {2, 0, 1}; // top right block moves
  Settings s;
  s.motionMosh = 0.5;
  s.motionTrail = 0;
  Frame work = current;
  motionDatamosh(work, s, field, FrameView(delayed), {});
  // Alpha goes from 0 to 1 between the two pictures, so it reads as the blend amount: 0.5 in the
  // moving block, 0 elsewhere. This also shows that alpha is blended along with colour.
  for (std::int32_t y = 0; y < 8; ++y)
    for (std::int32_t x = 0; x < 8; ++x)
      ASSERT_EQ(work.at(x, y).a, x >= 4 && y < 4 ? 0.5f : 0.0f) << x << "," << y;
  work = current;
  motionDatamosh(work, s, MotionField{}, FrameView(delayed), {});
  EXPECT_TRUE(sameBits(work, current));
}

TEST(Datamosh, SameResultOnAnyThreadCountAndAborts) {
  const Frame current = test::texturedFrame(251, 163, 1);
  const Frame old = test::texturedFrame(251, 163, 2);
  const FrameView v(old);
  MotionField field = uniformField(16, 11, 16, 16, Vector{});
  // Gives neighbouring blocks different vectors, from -2.25 to 2.25 across and -2 to 2 down, many
  // of them fractional. The casts to int come before the subtraction because i is unsigned and 0 -
  // 3 would wrap to a huge number.
  for (std::size_t i = 0; i < field.vectors.size(); ++i)
    field.vectors[i] = {float(int(i % 7) - 3) * 0.75f, float(int(i % 5) - 2), 1};
  Settings s;
  s.motionMosh = 0.7;
  s.freeze = 0.6;
  s.freezeRecovery = 0.5;
  s.block = 12;
  auto render = [&] {
    Frame work = current;
    motionDatamosh(work, s, field, v, {});
    freezePass(work, s, {&v, nullptr, &v}, 10, 0.75, 1, {});
    return work;
  };
  const Frame serial = test::onOneThread(render);
  EXPECT_TRUE(sameBits(serial, render()));
  // Guards the equality above, which would also hold if both passes did nothing.
  EXPECT_FALSE(sameBits(serial, current));
  // An Abort that returns true at once must surface as Cancelled from both passes. The frame's
  // content after that is not examined, so the second call can reuse it.
  const Abort stop = [] { return true; };
  Frame work = current;
  EXPECT_THROW(motionDatamosh(work, s, field, v, stop), Cancelled);
  EXPECT_THROW(freezePass(work, s, {&v, &v, &v}, 10, 1, 1, stop), Cancelled);
}
