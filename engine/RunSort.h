// Sorting runs of pixels along a line: finding the runs and sorting one run,
// shared by the pixel sort and the classic line sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Frame.h"
#include "engine/Numeric.h"

namespace zarvik {

// Reserved once per job and reused for every run.
struct RunBuffers {
  struct Sample {
    float key;
    std::int32_t index; // place in the run
  };
  std::vector<Pixel> run;
  std::vector<Sample> samples;

  void reserve(std::int32_t limit) {
    run.reserve(std::size_t(limit));
    samples.reserve(std::size_t(limit));
  }
};

// Calls sort(s, e) for each run [s, e) of a line of n places: it starts at an
// eligible place and ends before the first place that is not, or after limit
// places.
template <class Eligible, class Sort>
void forEachRun(std::int32_t n, std::int32_t limit, const Eligible &eligible, const Sort &sort) {
  std::int32_t s = 0;
  while (s < n) {
    if (!eligible(s)) {
      ++s;
      continue;
    }
    std::int32_t e = s + 1;
    while (e < n && e - s < limit && eligible(e))
      ++e;
    sort(s, e);
    s = e;
  }
}

// Sorts the n pixels at(0) ... at(n - 1) stably by key and blends each place
// towards the pixel sorted into it by amount.
template <class At, class Key>
void sortRun(std::int32_t n, const At &at, const Key &key, bool descending, float amount,
             RunBuffers &buf) {
  buf.run.clear();
  buf.samples.clear();
  for (std::int32_t i = 0; i < n; ++i) {
    const Pixel &px = at(i);
    buf.samples.push_back({key(px), i});
    buf.run.push_back(px);
  }
  using Sample = RunBuffers::Sample;
  if (descending)
    std::stable_sort(buf.samples.begin(), buf.samples.end(),
                     [](const Sample &a, const Sample &b) { return a.key > b.key; });
  else
    std::stable_sort(buf.samples.begin(), buf.samples.end(),
                     [](const Sample &a, const Sample &b) { return a.key < b.key; });
  for (std::int32_t j = 0; j < n; ++j) {
    Pixel &px = at(j);
    px = lerp(px, buf.run[std::size_t(buf.samples[std::size_t(j)].index)], amount);
  }
}

} // namespace zarvik
