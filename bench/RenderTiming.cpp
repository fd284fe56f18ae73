// One-thread render time of every look at 1080p through the pipeline, with
// nothing beyond the engine, so that it also runs where the benchmark library
// does not (the Windows build under Wine). Prints the best of a few renders.
//
//   build/bench/zarvik_render_timing [renders]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/Picture.h"
#include "engine/Numeric.h"
#include "engine/Pipeline.h"
#include "looks/Library.h"
#include "parallel/Parallel.h"

using namespace zarvik;

namespace {

constexpr std::int32_t width = 1920, height = 1080;

} // namespace

int main(int argc, char **argv) {
  const int renders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const Frame current = bench::benchPicture(width, height, 0),
              previous = bench::benchPicture(width, height, 3);
  setRenderThreads(1);
  double total = 0;
  for (int look = 1; look < lookCount; ++look) {
    const Settings s = preset(look);
    double best = 1e30;
    for (int i = 0; i <= renders; ++i) { // the first is a warm-up
      const auto start = std::chrono::steady_clock::now();
      const Frame out = process(current, &previous, s, 30, 1, 1, {});
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      if (i > 0) best = std::min(best, took.count());
    }
    total += best;
    std::printf("%-18s %8.1f ms\n", presetName(look), best);
  }
  std::printf("%-18s %8.1f ms\n", "all looks", total);
  return 0;
}
