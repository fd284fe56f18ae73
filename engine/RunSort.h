// Sorting runs of pixels along a line: finding the runs and sorting one run,
// shared by the pixel sort and the classic line sort.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/Frame.h"
#include "engine/Numeric.h"

namespace zarvik {

// Reserved once per job and reused for every run.
struct RunBuffers {
  std::vector<Pixel> run;
  // A run's places as (ordered key bits << 32) | place, and the radix sort's
  // second buffer.
  std::vector<std::uint64_t> order, spare;

  void reserve(std::int32_t limit) {
    run.reserve(std::size_t(limit));
    order.reserve(std::size_t(limit));
    spare.reserve(std::size_t(limit));
  }
};

// The bits of a float as an unsigned number in the order of the values, with
// -0 and +0 equal; for keys that are not NaN.
inline std::uint32_t orderedBits(float key) {
  const auto u = std::bit_cast<std::uint32_t>(key == 0.0f ? 0.0f : key);
  return (u & 0x80000000u) != 0 ? ~u : u | 0x80000000u;
}

// Sorts the packed places by their upper 32 bits, keeping the order of equal
// ones (least significant byte first, skipping bytes that all places share),
// which leaves them in the order std::stable_sort gives by key. Short runs
// take an insertion sort on the whole value, whose places make every value
// unique, so the order is the same.
inline void sortPacked(std::vector<std::uint64_t> &order, std::vector<std::uint64_t> &spare) {
  const std::size_t n = order.size();
  if (n <= 48) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t v = order[i];
      std::size_t j = i;
      for (; j > 0 && order[j - 1] > v; --j)
        order[j] = order[j - 1];
      order[j] = v;
    }
    return;
  }
  std::uint32_t counts[4][256] = {};
  for (const std::uint64_t v : order)
    for (int d = 0; d < 4; ++d)
      ++counts[d][(v >> (32 + 8 * d)) & 0xff];
  spare.resize(n);
  for (int d = 0; d < 4; ++d) {
    std::uint32_t *count = counts[d];
    if (count[(order[0] >> (32 + 8 * d)) & 0xff] == n) continue;
    std::uint32_t sum = 0;
    for (int b = 0; b < 256; ++b)
      sum += std::exchange(count[b], sum);
    for (const std::uint64_t v : order)
      spare[count[(v >> (32 + 8 * d)) & 0xff]++] = v;
    order.swap(spare);
  }
}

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

// Sorts the n pixels at(0) ... at(n - 1) stably by key(i), the key of place
// i (never NaN), ascending or descending, and blends each place towards the
// pixel sorted into it by amount.
template <class At, class Key>
void sortRun(std::int32_t n, const At &at, const Key &key, bool descending, float amount,
             RunBuffers &buf) {
  buf.run.clear();
  buf.order.clear();
  // Descending order is ascending order of the inverted bits; equal keys
  // keep their places' order either way.
  const std::uint32_t flip = descending ? 0xffffffffu : 0u;
  for (std::int32_t i = 0; i < n; ++i) {
    buf.order.push_back(std::uint64_t(orderedBits(key(i)) ^ flip) << 32 | std::uint32_t(i));
    buf.run.push_back(at(i));
  }
  sortPacked(buf.order, buf.spare);
  for (std::int32_t j = 0; j < n; ++j) {
    Pixel &px = at(j);
    px = lerp(px, buf.run[std::size_t(std::uint32_t(buf.order[std::size_t(j)]))], amount);
  }
}

} // namespace zarvik
