// The plug-in's worker threads under a host that narrows the processors it
// may use: only as many workers as those processors keep busy, and the same
// pixels whatever their number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "parallel/CpuBudget.h"
#include "tests/parallel/Threads.h"
#include "tests/shell/MovingClip.h"
#include "tests/shell/Session.h"

using namespace zarvik;
using namespace zarvik::test;

TEST(WorkerThreads, FollowTheAffinityMaskBetweenRenders) {
  // Just above the size below which row jobs stay on the rendering thread.
  const MovingClip clip{208, 160};
  Session session;
  const auto effect = session.instance();
  clip.serve(effect->clip("Source"));
  effect->setValue("presetChoice", 11); // "Controlled Chaos": many stages at once
  ASSERT_EQ(effect->press("applyPreset"), ofx::StatOK);
  const auto render = [&] {
    auto output = outputImage(clip.width, clip.height);
    EXPECT_EQ(effect->render(10, output), ofx::StatOK);
    return imageBytes(*output);
  };

  // Unload stops the plug-in's pool; a new Load starts no thread.
  ASSERT_EQ(session.plugin.unload(), ofx::StatOK);
  ASSERT_EQ(session.plugin.load(), ofx::StatOK);
  const std::size_t before = threadsBefore();
  const unsigned allowed = std::min(cpuBudget(), 64u);
  const auto workers = [&](unsigned processors) { return std::min(processors, allowed) - 1; };

  std::vector<unsigned char> onTwo, onOne;
  {
    const Pinned two(2);
    ASSERT_TRUE(two.ok);
    onTwo = render();
    EXPECT_EQ(processThreads(), before + workers(2));
  }
  {
    const Pinned one(1);
    ASSERT_TRUE(one.ok);
    onOne = render();
    EXPECT_EQ(processThreads(), before + workers(2)); // no new worker; the one started idles
  }
  const std::vector<unsigned char> onAll = render();
  EXPECT_EQ(processThreads(), before + workers(allowed));
  EXPECT_TRUE(onOne == onTwo);
  EXPECT_TRUE(onAll == onTwo);

  ASSERT_EQ(session.plugin.unload(), ofx::StatOK);
  EXPECT_EQ(processThreads(), before);
}
