// Sorting runs of pixels along a line: finding the runs and sorting one run,
// shared by the pixel sort and the classic line sort.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/Frame.h"
#include "engine/Numeric.h"
#include "engine/Vector.h"

namespace zarvik {

// Reserved once per job and reused for every run; written before they are
// read, so never filled.
struct RunBuffers {
  std::unique_ptr<Pixel[]> run;
  // A run's places as (ordered key bits << 32) | place, and the sort's
  // second buffer.
  std::unique_ptr<std::uint64_t[]> order, spare;
  std::size_t capacity = 0;

  void reserve(std::int32_t limit) {
    if (limit <= 0 || std::size_t(limit) <= capacity) return;
    capacity = std::size_t(limit);
    run = std::make_unique_for_overwrite<Pixel[]>(capacity);
    order = std::make_unique_for_overwrite<std::uint64_t[]>(capacity);
    spare = std::make_unique_for_overwrite<std::uint64_t[]>(capacity);
  }
};

// The bits of a float as an unsigned number in the order of the values, with
// -0 and +0 equal; for keys that are not NaN.
inline std::uint32_t orderedBits(float key) {
  const auto u = std::bit_cast<std::uint32_t>(key == 0.0f ? 0.0f : key);
  return (u & 0x80000000u) != 0 ? ~u : u | 0x80000000u;
}

// Insertion sort of n packed places on the whole value; the places make
// every value unique, so this is the order of a stable sort by key.
inline void insertionPacked(std::uint64_t *v, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint64_t x = v[i];
    std::size_t j = i;
    for (; j > 0 && v[j - 1] > x; --j)
      v[j] = v[j - 1];
    v[j] = x;
  }
}

// Sorts n packed places by their upper 32 bits, keeping the order of equal
// ones: least significant byte first, skipping bytes that all places share,
// with tmp (n places) as the second buffer; the result ends in v.
inline void radixPacked(std::uint64_t *v, std::uint64_t *tmp, std::size_t n) {
  std::uint32_t counts[4][256] = {};
  for (std::size_t i = 0; i < n; ++i)
    for (int d = 0; d < 4; ++d)
      ++counts[d][(v[i] >> (32 + 8 * d)) & 0xff];
  std::uint64_t *from = v, *to = tmp;
  for (int d = 0; d < 4; ++d) {
    std::uint32_t *count = counts[d];
    if (count[(from[0] >> (32 + 8 * d)) & 0xff] == n) continue;
    std::uint32_t sum = 0;
    for (int b = 0; b < 256; ++b)
      sum += std::exchange(count[b], sum);
    for (std::size_t i = 0; i < n; ++i)
      to[count[(from[i] >> (32 + 8 * d)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != v) std::copy(from, from + n, v);
}

// Replaces each of the n counts (n a multiple of 4) by the sum of those
// before it, four at a time.
inline void exclusiveSums(std::uint32_t *count, std::size_t n) {
  using simd::U4;
  const U4 zero = {};
  U4 carry = {};
  for (std::size_t b = 0; b < n; b += 4) {
    U4 c;
    std::memcpy(&c, count + b, sizeof c);
    U4 inclusive = c + __builtin_shufflevector(zero, c, 3, 4, 5, 6);
    inclusive += __builtin_shufflevector(zero, inclusive, 2, 3, 4, 5);
    const U4 out = carry + (inclusive - c);
    std::memcpy(count + b, &out, sizeof out);
    carry += __builtin_shufflevector(inclusive, inclusive, 3, 3, 3, 3);
  }
}

// Sorts the n packed places, packed in the order of their places, by their
// upper 32 bits, keeping the order of equal ones, which leaves them in the
// order std::stable_sort gives by key. Short runs take an insertion sort.
// Longer ones are first spread stably into buckets by their key's offset
// from the smallest key, a function of the key that never decreases, so that
// each bucket then only needs sorting within itself: by insertion when
// small, else by radix. lo and hi are the smallest and the largest key;
// spare holds n places too. Returns the buffer that holds the sorted places,
// order or spare.
inline std::uint64_t *sortPacked(std::uint64_t *order, std::uint64_t *spare, std::size_t n,
                                 std::uint32_t lo, std::uint32_t hi) {
  if (n <= 48) {
    insertionPacked(order, n);
    return order;
  }
  // All keys equal: the places already ascend.
  if (lo == hi) return order;
  constexpr int maxBits = 11;
  const int bits = std::clamp(int(std::bit_width(n)), 5, maxBits);
  const int shift = std::max(int(std::bit_width(hi - lo)) - bits, 0);
  const std::size_t buckets = std::size_t(1) << bits;
  std::uint32_t count[std::size_t(1) << maxBits];
  std::fill_n(count, buckets, 0u);
  const auto bucket = [&](std::uint64_t v) { return (std::uint32_t(v >> 32) - lo) >> shift; };
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < n; ++i)
    largest = std::max(largest, ++count[bucket(order[i])]);
  exclusiveSums(count, buckets);
  for (std::size_t i = 0; i < n; ++i)
    spare[count[bucket(order[i])]++] = order[i];
  // count[b] is now the end of bucket b.
  constexpr std::uint32_t smallBucket = 32;
  if (largest <= smallBucket) {
    insertionPacked(spare, n);
    return spare;
  }
  std::uint32_t begin = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::uint32_t end = count[b], size = end - begin;
    if (size > smallBucket)
      radixPacked(spare + begin, order + begin, size);
    else
      insertionPacked(spare + begin, size);
    begin = end;
  }
  return spare;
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
    const std::int32_t end = s + std::min(limit, n - s);
    std::int32_t e = s + 1;
    while (e < end && eligible(e))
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
  if (amount == 0.0f) return; // every place keeps its pixel
  buf.reserve(n);
  Pixel *run = buf.run.get();
  const std::uint64_t *order = buf.order.get();
  std::uint64_t *packed = buf.order.get();
  // Descending order is ascending order of the inverted bits; equal keys
  // keep their places' order either way.
  const std::uint32_t flip = descending ? 0xffffffffu : 0u;
  std::uint32_t lo = 0xffffffffu, hi = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint32_t k = orderedBits(key(i)) ^ flip;
    lo = std::min(lo, k);
    hi = std::max(hi, k);
    packed[i] = std::uint64_t(k) << 32 | std::uint32_t(i);
    run[i] = at(i);
  }
  order = sortPacked(packed, buf.spare.get(), std::size_t(n), lo, hi);
  if (amount == 1.0f) {
    for (std::int32_t j = 0; j < n; ++j)
      at(j) = run[std::uint32_t(order[j])];
    return;
  }
  // lerp on the four channels at once, the same operations on each.
  for (std::int32_t j = 0; j < n; ++j) {
    Pixel &px = at(j);
    const simd::F4 p = simd::load(px), q = simd::load(run[std::uint32_t(order[j])]);
    simd::store(px, p + (q - p) * amount);
  }
}

} // namespace zarvik
