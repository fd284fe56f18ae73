// The frame-memory recycler: reuse by size, its bound, and emptying.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/Frame.h"
#include "engine/FrameMemory.h"

using namespace zarvik;

namespace {

constexpr std::size_t mib = std::size_t(1) << 20;

struct FrameMemoryTest : ::testing::Test {
  void SetUp() override { purgeFrameMemory(); }
  void TearDown() override {
    setFrameMemoryIdleLimit(std::chrono::milliseconds(3000));
    purgeFrameMemory();
  }
};

} // namespace

TEST_F(FrameMemoryTest, LargeBlocksAreAlignedAndReusedBySize) {
  constexpr std::size_t kept = 31 * mib + 64 * 1024; // sizes go up to whole 64 KiB
  void *a = allocateFrameMemory(31 * mib + 5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % (2 * mib), 0u);
  releaseFrameMemory(a, 31 * mib + 5);
  EXPECT_EQ(frameMemoryUse().cached, kept);
  // Another size is a miss; a size of the same granule gets the block back.
  void *b = allocateFrameMemory(7 * mib);
  void *c = allocateFrameMemory(31 * mib + 1000);
  EXPECT_EQ(c, a);
  EXPECT_EQ(frameMemoryUse().inUse, kept + 7 * mib);
  releaseFrameMemory(b, 7 * mib);
  releaseFrameMemory(c, 31 * mib + 1000);
  // Small blocks are not kept.
  void *d = allocateFrameMemory(1000);
  releaseFrameMemory(d, 1000);
  EXPECT_EQ(frameMemoryUse().cached, kept + 7 * mib);
  EXPECT_EQ(frameMemoryUse().inUse, 0u);
}

// A stream of renders of one size keeps what one render needs at once plus
// one block; a change of size frees the old size's blocks.
TEST_F(FrameMemoryTest, KeepsWhatTheLargestRecentRenderNeeded) {
  const auto renders = [](std::size_t bytes, int frames) {
    for (int i = 0; i < 20; ++i) {
      std::vector<void *> held;
      for (int k = 0; k < frames; ++k)
        held.push_back(allocateFrameMemory(bytes));
      for (void *p : held)
        releaseFrameMemory(p, bytes);
    }
  };
  renders(8 * mib, 3);
  EXPECT_EQ(frameMemoryUse().cached, 24 * mib);
  renders(8 * mib, 1);
  EXPECT_LE(frameMemoryUse().cached, 24 * mib);
  renders(32 * mib, 2);
  EXPECT_EQ(frameMemoryUse().cached, 64 * mib);
  EXPECT_EQ(frameMemoryUse().inUse, 0u);
}

TEST_F(FrameMemoryTest, PurgeAndIdlenessEmptyTheCache) {
  Frame kept(1024, 1024, Uninitialized{}); // in use: survives both
  { Frame f(1024, 1024, Uninitialized{}); }
  EXPECT_EQ(frameMemoryUse().cached, 16 * mib);
  purgeFrameMemory();
  EXPECT_EQ(frameMemoryUse().cached, 0u);
  EXPECT_EQ(frameMemoryUse().inUse, 16 * mib);

  { Frame f(1024, 1024, Uninitialized{}); }
  setFrameMemoryIdleLimit(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  void *p = allocateFrameMemory(2 * mib); // the first use after idling trims
  EXPECT_EQ(frameMemoryUse().cached, 0u);
  releaseFrameMemory(p, 2 * mib);
  EXPECT_EQ(kept.size(), 1024u * 1024u);
}

// Frames built zeroed are zero whatever the block held before.
TEST_F(FrameMemoryTest, ZeroedFramesStayZeroOnReuse) {
  {
    Frame f(512, 512, Uninitialized{});
    for (Pixel &p : f.pixels)
      p = {1, 2, 3, 4};
  }
  const Frame z(512, 512);
  for (const Pixel &p : z.pixels)
    ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0);
}

#if defined(ZARVIK_POISON_FRAMES)
// The poisoned build hands out NaN, fresh or recycled.
TEST_F(FrameMemoryTest, PoisonedBuildFillsNewStorageWithNaN) {
  for (int round = 0; round < 2; ++round) {
    Frame f(1024, 1024, Uninitialized{});
    for (const Pixel *p : {&f.pixels.front(), &f.pixels.back()})
      ASSERT_TRUE(std::isnan(p->r) && std::isnan(p->a));
    f.pixels.front() = {1, 1, 1, 1};
  }
}
#endif
