#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/FrameMemory.h"
#include "parallel/Abort.h"

namespace zarvik {

// One premultiplied RGBA pixel; colour is not clamped, so values above 1
// carry high dynamic range.
struct Pixel {
  float r, g, b, a;
};
static_assert(sizeof(Pixel) == 16);

// One block of the motion field: displacement into the reference frame and
// the match confidence.
struct Vector {
  float x = 0, y = 0, confidence = 1;
};

// Tag that selects the frame constructor which leaves pixels unset.
struct Uninitialized {};

// Allocates frame memory (large blocks are recycled); default construction
// of an element does nothing, so resizing leaves new pixels indeterminate.
template <class T> struct UninitializedAllocator {
  using value_type = T;
  UninitializedAllocator() noexcept = default;
  template <class U> UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
  T *allocate(std::size_t n) { return static_cast<T *>(allocateFrameMemory(n * sizeof(T))); }
  void deallocate(T *p, std::size_t n) noexcept { releaseFrameMemory(p, n * sizeof(T)); }
  template <class U> void construct(U *) noexcept {}
  template <class U, class... Args> void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
  template <class U> bool operator==(const UninitializedAllocator<U> &) const noexcept {
    return true;
  }
};

// Premultiplied float RGBA image owned by value; row 0 comes first.
struct Frame {
  static constexpr std::uint64_t maxPixels = 268435456; // 2^28

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<Pixel, UninitializedAllocator<Pixel>> pixels;

  Frame() = default;
  Frame(std::int32_t width, std::int32_t height);
  Frame(std::int32_t width, std::int32_t height, Uninitialized);

  Pixel *row(std::int32_t y) { return pixels.data() + std::size_t(y) * std::size_t(width); }
  const Pixel *row(std::int32_t y) const {
    return pixels.data() + std::size_t(y) * std::size_t(width);
  }
  Pixel &at(std::int32_t x, std::int32_t y) { return row(y)[x]; }
  const Pixel &at(std::int32_t x, std::int32_t y) const { return row(y)[x]; }
  std::size_t size() const { return std::size_t(width) * std::size_t(height); }
};

// Read-only, non-owning view with its own row stride in bytes.
struct FrameView {
  const Pixel *data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t rowBytes = 0;

  FrameView() = default;
  FrameView(const Pixel *data, std::int32_t width, std::int32_t height, std::int64_t rowBytes)
      : data(data), width(width), height(height), rowBytes(rowBytes) {}
  explicit FrameView(const Frame &f)
      : data(f.pixels.data()), width(f.width), height(f.height),
        rowBytes(std::int64_t(f.width) * 16) {}

  const Pixel *row(std::int32_t y) const {
    return reinterpret_cast<const Pixel *>(reinterpret_cast<const char *>(data) + y * rowBytes);
  }
  const Pixel &at(std::int32_t x, std::int32_t y) const { return row(y)[x]; }
};

// Whether a view has pixels and the given size; only such a view is read.
inline bool fits(const FrameView &view, std::int32_t width, std::int32_t height) {
  return view.data && view.width == width && view.height == height;
}
inline bool fits(const FrameView *view, const Frame &frame) {
  return view && fits(*view, frame.width, frame.height);
}

// Whether a frame has the given size and storage for all of its pixels.
inline bool fits(const Frame &frame, std::int32_t width, std::int32_t height) {
  return frame.width == width && frame.height == height && frame.pixels.size() == frame.size();
}

// Makes scratch a width x height frame, keeping it when it already is one;
// new pixels are left unset.
void fitScratch(Frame &scratch, std::int32_t width, std::int32_t height);

} // namespace zarvik
