// The frame-memory recycler: a short list of released large blocks, reused
// by exact size, bounded by the most memory the renders since the last trim
// had in use at once (plus one block), emptied when idle or on request.
#include "engine/FrameMemory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace zarvik {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t hugePage = std::size_t(2) << 20;
// Sizes are kept in whole pages of this many bytes; a block's tail past its
// last whole huge page takes ordinary pages.
constexpr std::size_t granule = std::size_t(64) << 10;

struct Block {
  void *data = nullptr;
  std::size_t bytes = 0;
};

// Guarded by mutex. A fixed table, so that keeping a block never allocates.
struct Recycler {
  std::mutex mutex;
  std::array<Block, 32> cached{}; // [0, count), oldest first
  std::size_t count = 0;
  std::size_t cachedBytes = 0;
  std::size_t inUse = 0;
  std::size_t highWater = 0; // most bytes in use at once since the last trim
  std::size_t largest = 0;   // largest block since the last trim
  Clock::time_point lastUse{};
  std::chrono::milliseconds idleLimit{3000};

  std::size_t limit() const { return highWater + largest; }

  Block take(std::size_t i) {
    const Block b = cached[i];
    std::copy(cached.begin() + std::ptrdiff_t(i) + 1, cached.begin() + std::ptrdiff_t(count),
              cached.begin() + std::ptrdiff_t(i));
    --count;
    cachedBytes -= b.bytes;
    return b;
  }
};

// Never destroyed: frames may be released during static destruction.
Recycler &recycler() {
  static auto *r = new Recycler;
  return *r;
}

std::size_t roundedSize(std::size_t bytes) {
  if (bytes > SIZE_MAX - hugePage) throw std::bad_alloc();
  return (bytes + granule - 1) / granule * granule;
}

// Windows has no posix_memalign; its aligned blocks need their own free.
// (The standard aligned operator new would round every size up to a whole
// number of alignments here.)
void *alignedBlock(std::size_t bytes) {
#if defined(_WIN32)
  return _aligned_malloc(bytes, hugePage);
#else
  void *p = nullptr;
  return posix_memalign(&p, hugePage, bytes) == 0 ? p : nullptr;
#endif
}

void *mapBlock(std::size_t bytes) {
  void *p = alignedBlock(bytes);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advice only: a kernel without transparent huge pages refuses it.
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void freeBlock(const Block &b) noexcept {
#if defined(_WIN32)
  _aligned_free(b.data);
#else
  std::free(b.data);
#endif
}

// Frees every cached block; the caller holds the mutex.
void emptyLocked(Recycler &r) noexcept {
  while (r.count > 0)
    freeBlock(r.take(r.count - 1));
  r.highWater = r.inUse;
  r.largest = 0;
}

void *takeLarge(std::size_t bytes) {
  Recycler &r = recycler();
  std::unique_lock lock(r.mutex);
  const Clock::time_point now = Clock::now();
  if (r.lastUse != Clock::time_point{} && now - r.lastUse > r.idleLimit) emptyLocked(r);
  r.lastUse = now;
  for (std::size_t i = r.count; i-- > 0;)
    if (r.cached[i].bytes == bytes) {
      const Block b = r.take(i);
      r.inUse += bytes;
      return b.data;
    }
  // A miss: make room first, so that a change of frame size does not keep the
  // blocks of the old size as well.
  r.largest = std::max(r.largest, bytes);
  while (r.count > 0 && r.inUse + r.cachedBytes + bytes > r.limit())
    freeBlock(r.take(0));
  lock.unlock();
  void *p = mapBlock(bytes);
  lock.lock();
  r.inUse += bytes;
  r.highWater = std::max(r.highWater, r.inUse);
  return p;
}

void giveLarge(void *p, std::size_t bytes) noexcept {
  Recycler &r = recycler();
  std::unique_lock lock(r.mutex);
  r.lastUse = Clock::now();
  const bool keep = r.count < r.cached.size() && r.inUse + r.cachedBytes <= r.limit();
  r.inUse -= bytes;
  if (keep) {
    r.cached[r.count++] = Block{p, bytes};
    r.cachedBytes += bytes;
    return;
  }
  lock.unlock();
  freeBlock(Block{p, bytes});
}

#if defined(ZARVIK_POISON_FRAMES)
// A quiet NaN in every float, so that a read before the first write shows
// in every result it reaches.
void poison(void *p, std::size_t bytes) noexcept {
  constexpr std::uint32_t nan = 0x7fc5a5a5u;
  auto *words = static_cast<unsigned char *>(p);
  for (std::size_t i = 0; i + 4 <= bytes; i += 4)
    std::memcpy(words + i, &nan, 4);
}
#else
void poison(void *, std::size_t) noexcept {}
#endif

} // namespace

void *allocateFrameMemory(std::size_t bytes) {
  void *p = bytes >= recycledFrameBytes ? takeLarge(roundedSize(bytes)) : ::operator new(bytes);
  poison(p, bytes);
  return p;
}

void releaseFrameMemory(void *block, std::size_t bytes) noexcept {
  if (!block) return;
  if (bytes >= recycledFrameBytes)
    giveLarge(block, roundedSize(bytes));
  else
    ::operator delete(block);
}

void purgeFrameMemory() noexcept {
  Recycler &r = recycler();
  std::lock_guard lock(r.mutex);
  emptyLocked(r);
}

FrameMemoryUse frameMemoryUse() {
  Recycler &r = recycler();
  std::lock_guard lock(r.mutex);
  return {r.cachedBytes, r.inUse};
}

void setFrameMemoryIdleLimit(std::chrono::milliseconds limit) {
  Recycler &r = recycler();
  std::lock_guard lock(r.mutex);
  r.idleLimit = limit;
}

} // namespace zarvik
