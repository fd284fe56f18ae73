/*
 * Both constructors validate their dimensions through checkedSize before allocating pixels, and
 * fitScratch replaces a buffer only when its size differs.
 */
#include "engine/Frame.h"

#include <stdexcept>

namespace zarvik {
namespace {

std::size_t checkedSize(std::int32_t width, std::int32_t height) {
  // The sign tests come first because a negative value would convert to a huge unsigned one.
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > Frame::maxPixels)
    throw std::invalid_argument("Invalid or oversized frame");
  return std::size_t(width) * std::size_t(height);
}

} // namespace

Frame::Frame(std::int32_t w, std::int32_t h) : width(w), height(h) {
  pixels.assign(checkedSize(w, h), Pixel{0, 0, 0, 0});
}

Frame::Frame(std::int32_t w, std::int32_t h, Uninitialized) : width(w), height(h) {
  pixels.resize(checkedSize(w, h));
}

void fitScratch(Frame &scratch, std::int32_t width, std::int32_t height) {
  if (!fits(scratch, width, height)) scratch = Frame(width, height, Uninitialized{});
}

} // namespace zarvik
