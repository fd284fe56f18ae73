// A small moving clip for tests with history: red encodes the frame number,
// bars and a bright square move from frame to frame, and some columns are
// half transparent, so a pixel taken from the wrong frame shows in the output.
// Frames from the cut on are a different scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Frame.h"
#include "host/Host.h"

namespace zarvik::test {

struct MovingClip {
  int width = 96;
  int height = 64;
  int length = 24;
  int cut = -1; // first frame of the second scene; -1: no cut

  // Premultiplied float RGBA of frame t at (x, y).
  Pixel pixel(int x, int y, int t) const {
    const float a = x % 7 == 0 ? 0.5f : 1.0f;
    float r = float(t % 64 + 1) / 64.0f;
    float g = float((x + 2 * t) % 16) / 16.0f;
    const int squareX = (3 * t) % (width - 16);
    const int squareY = (2 * t) % (height - 16);
    const bool inSquare = x >= squareX && x < squareX + 16 && y >= squareY && y < squareY + 16;
    float b = inSquare ? 0.9f : float(y) / float(2 * height);
    if (cut >= 0 && t >= cut) {
      g = 1.0f - g;
      b = 1.0f - b;
      r = 1.0f - r;
    }
    return {r * a, g * a, b * a, a};
  }

  Frame frame(int t) const {
    Frame f(width, height, Uninitialized{});
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        f.at(x, y) = pixel(x, y, t);
    return f;
  }

  // Writes frame t into a float RGBA image of the clip's size.
  void fill(ofxhost::Image &image, int t) const {
    std::vector<Pixel> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        row[std::size_t(x)] = pixel(x, y, t);
      std::memcpy(image.pixel(0, y), row.data(), row.size() * sizeof(Pixel));
    }
  }

  // A float premultiplied host image of frame t with bounds (0, 0, w, h).
  std::shared_ptr<ofxhost::Image> image(int t) const {
    ofxhost::ImageFormat format;
    format.bounds = {0, 0, width, height};
    auto image = std::make_shared<ofxhost::Image>(format);
    fill(*image, t);
    return image;
  }

  // Every frame in the clip's table and the clip's frame range set.
  void serve(ofxhost::Clip &clip) const {
    for (int t = 0; t < length; ++t)
      clip.setImage(t, image(t));
    clip.setFrameRange(0, length - 1);
  }
};

// An empty float premultiplied output image of the clip's size.
inline std::shared_ptr<ofxhost::Image> outputImage(int width, int height) {
  ofxhost::ImageFormat format;
  format.bounds = {0, 0, width, height};
  return std::make_shared<ofxhost::Image>(format);
}

// The bytes of a float RGBA image, row by row.
inline std::vector<unsigned char> imageBytes(const ofxhost::Image &image) {
  const std::size_t row = std::size_t(image.width()) * 16;
  std::vector<unsigned char> bytes(row * std::size_t(image.height()));
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(bytes.data() + row * std::size_t(y),
                image.pixel(image.bounds().x1, image.bounds().y1 + y), row);
  return bytes;
}

} // namespace zarvik::test
