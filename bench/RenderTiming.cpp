// One-thread render time of every look at 1080p through the pipeline, with
// nothing beyond the engine, so that it also runs where the benchmark library
// does not (the Windows build under Wine). Prints the best of a few renders.
// With a look's name, renders only that look; 0 renders it once, untimed
// warm-up included, as for a profiler.
//
//   build/bench/zarvik_render_timing [renders [look]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  const int renders = argc > 1 ? std::max(0, std::atoi(argv[1])) : 3;
  const char *only = argc > 2 ? argv[2] : nullptr;
  const Frame current = bench::benchPicture(width, height, 0),
              previous = bench::benchPicture(width, height, 3);
  setRenderThreads(1);
  double total = 0;
  for (int look = 1; look < lookCount; ++look) {
    if (only && std::strcmp(only, presetName(look)) != 0) continue;
    const Settings s = preset(look);
    double best = 1e30;
    for (int i = 0; i <= renders; ++i) { // the first is a warm-up
      const auto start = std::chrono::steady_clock::now();
      const Frame out = process(current, &previous, s, 30, 1, 1, {});
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      if (i > 0 || renders == 0) best = std::min(best, took.count());
    }
    total += best;
    std::printf("%-18s %8.1f ms\n", presetName(look), best);
  }
  std::printf("%-18s %8.1f ms\n", "all looks", total);
  return 0;
}
