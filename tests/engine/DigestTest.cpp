// Golden digests of every facility and every look on a fixed synthetic clip.
// They pin the exact output bits, so that optimisations cannot change a
// result. Regenerate (only for an intended change of output) with
//   ZARVIK_PRINT_DIGESTS=1 build/tests/zarvik_engine_tests --gtest_filter='Digest*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "parallel/Parallel.h"
#include "tests/engine/GoldenRenders.h"
#include "tests/engine/Support.h"

using namespace zarvik;
using namespace zarvik::test;

TEST(Digest, EveryFacilityAndLook) {
  const bool print = std::getenv("ZARVIK_PRINT_DIGESTS") != nullptr;
  const std::vector<DigestCase> list = digestCases();
  const std::vector<std::uint64_t> &expected = goldenDigests();
  if (!print) {
    ASSERT_EQ(expected.size(), list.size());
  }
  const std::uint64_t untouched = test::digest(clipFrame(renderTime));
  for (unsigned threads : {0u, 1u}) {
    const test::ThreadCap cap(threads);
    for (std::size_t i = 0; i < list.size(); ++i) {
      Settings s;
      list[i].edit(s);
      const std::uint64_t d = renderDigest(s);
      if (print) {
        if (threads == 0)
          std::printf("    0x%016llxull, // %s\n", static_cast<unsigned long long>(d),
                      list[i].name.c_str());
      } else {
        EXPECT_EQ(d, expected[i]) << list[i].name << " on "
                                  << (threads ? "1 thread" : "all threads");
        EXPECT_NE(d, untouched) << list[i].name << " changed nothing";
      }
    }
  }
}

// The same cases on frames above the serial threshold, so that the pool's
// workers take part: one thread and all threads give the same bits.
TEST(Digest, SameOnOneThreadAndWithWorkers) {
  constexpr std::int32_t w = 256, h = 160;
  std::uint64_t workerShare = 0;
  for (const DigestCase &c : digestCases()) {
    Settings s;
    c.edit(s);
    const std::uint64_t one = test::onOneThread([&] { return renderDigest(s, w, h); });
    const std::uint64_t before = workerChunks();
    EXPECT_EQ(renderDigest(s, w, h), one) << c.name;
    workerShare += workerChunks() - before;
  }
  if (renderThreads() >= 2) { // the processors this process may use
    EXPECT_GT(workerShare, 0u) << "no worker ran a chunk";
  }
}
