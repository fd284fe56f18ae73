// Process-wide recycling of frame storage. A steady stream of renders asks
// for the same few large buffers again and again; handing back a buffer that
// is already mapped spares the page faults and page clears of fresh memory.
// Only memory is kept between renders, never meaning: storage comes back with
// indeterminate content, and every user writes it before reading it.
#pragma once

#include <chrono>
#include <cstddef>

namespace zarvik {

// Storage of at least bytes, aligned for any frame element. Large blocks
// come from the recycler, 2 MiB aligned (and advised for huge pages where
// the platform has them). Throws std::bad_alloc. Built with
// ZARVIK_POISON_FRAMES, every block is filled with a NaN pattern first.
void *allocateFrameMemory(std::size_t bytes);

// Gives back storage from allocateFrameMemory with the same size.
void releaseFrameMemory(void *block, std::size_t bytes) noexcept;

// Frees every block the recycler keeps; blocks in use are not affected.
void purgeFrameMemory() noexcept;

// What the recycler keeps and what is out, in bytes of whole blocks.
struct FrameMemoryUse {
  std::size_t cached = 0;
  std::size_t inUse = 0;
};
FrameMemoryUse frameMemoryUse();

// The recycler empties itself when it is next used after this long without
// use (a few seconds unless changed).
void setFrameMemoryIdleLimit(std::chrono::milliseconds limit);

// Blocks of at least this many bytes are recycled.
inline constexpr std::size_t recycledFrameBytes = std::size_t(1) << 20;

} // namespace zarvik
