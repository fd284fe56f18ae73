/*
 * Checks the measure of how far two frames differ, from 0 for equal content to 1 for opposite or
 * uncomparable frames. Hand-made pairs fix how colours are clamped and unpremultiplied and which
 * pixels are sampled. Further tests read the earlier frame through a padded buffer and pass inputs
 * that hold no pixels.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stages/SceneDifference.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

using test::makeFrame;

Frame flat(std::int32_t w, std::int32_t h, Pixel p) {
  return makeFrame(w, h, [&](std::int32_t, std::int32_t) { return p; });
}

TEST(SceneDifference, ComparesColoursAndHistograms) {
  const Pixel black{0, 0, 0, 1}, white{1, 1, 1, 1};
  const Frame textured = test::texturedFrame(80, 40);
  // The 64 x 36 frame gives 32 x 18 = 576 samples, so one sample turned from black to white counts
  // 1/576. Colour 0.5 at alpha 0.5 is 0.5 / 0.5 = 1 once unpremultiplied, hence equal to white.
  struct Case {
    const char *name;
    Frame current, earlier;
    double expect;
  } cases[] = {
      {"identical", textured, textured, 0},
      {"black against white", flat(80, 40, black), flat(80, 40, white), 1},
      {"other size", flat(80, 40, black), flat(80, 41, black), 1},
      {"over-range counts as white", flat(80, 40, {3, 2, 5, 1}), flat(80, 40, white), 0},
      {"negative counts as black", flat(80, 40, {-1, -2, -0.5f, 1}), flat(80, 40, black), 0},
      {"transparent counts as black", flat(80, 40, {0.7f, 0.2f, 0.4f, 0}), flat(80, 40, black), 0},
      {"premultiplied colour is compared unpremultiplied", flat(80, 40, {0.5f, 0.5f, 0.5f, 0.5f}),
       flat(80, 40, white), 0},
      // One differing sample of 50: D = 1/50 and H = 6/300, so 0.02.
      {"small frame samples every pixel once", flat(10, 5, black),
       makeFrame(10, 5,
                 [&](std::int32_t x, std::int32_t y) { return x == 9 && y == 4 ? white : black; }),
       0.02},
      // A 64 x 36 frame is sampled at odd columns and rows only.
      {"cell centre is sampled", flat(64, 36, black),
       makeFrame(64, 36,
                 [&](std::int32_t x, std::int32_t y) { return x == 1 && y == 1 ? white : black; }),
       1.0 / 576},
      {"between centres is not sampled", flat(64, 36, black),
       makeFrame(64, 36,
                 [&](std::int32_t x, std::int32_t y) { return x == 2 && y == 2 ? white : black; }),
       0},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(sceneDifference(c.current, FrameView(c.earlier)), c.expect) << c.name;
}

TEST(SceneDifference, ReadsTheViewThroughItsStride) {
  // The earlier frame lives in a buffer with two padding pixels per row.
  const Frame current = test::texturedFrame(40, 20);
  // The padding is magenta, so a reader that took the row length for 40 pixels would pick it up
  // and report a difference.
  std::vector<Pixel> padded(std::size_t(42) * 20, Pixel{1, 0, 1, 1});
  for (std::int32_t y = 0; y < 20; ++y)
    for (std::int32_t x = 0; x < 40; ++x)
      padded[std::size_t(y) * 42 + std::size_t(x)] = current.at(x, y);
  // The stride is in bytes: 42 pixels of 16 bytes, while the width stays 40.
  EXPECT_EQ(sceneDifference(current, FrameView(padded.data(), 40, 20, 42 * 16)), 0.0);
}

TEST(SceneDifference, UncomparableInputsGiveOne) {
  const Frame frame = test::texturedFrame(8, 8);
  EXPECT_EQ(sceneDifference(frame, FrameView(nullptr, 8, 8, 128)), 1.0);
  // Two empty frames agree in size, yet with nothing to sample the answer is 1, not 0.
  EXPECT_EQ(sceneDifference(Frame(), FrameView()), 1.0);
}

} // namespace
} // namespace zarvik
