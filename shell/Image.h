// Host images: fetching with layout checks, conversion to and from frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "abi/Ofx.h"
#include "engine/Frame.h"

namespace zarvik::shell {

// The render scale and field of the render that fetches images; an image
// that states its own must agree with them.
struct RenderSpace {
  double scaleX = 1;
  double scaleY = 1;
  // "OfxImageEffectPropFieldToRender"; empty when the render states none.
  std::string_view field;
};

// One fetched host image. Owns the host handle and releases it exactly once,
// in the destructor; an empty image (no handle) owns nothing.
class Image {
public:
  // Fetches the clip's whole image at time. With optional set, a host that
  // has no image there (kOfxStatFailed) gives an empty image; alphaAllowed
  // accepts alpha-only images. Throws Status; a bad layout, or a render
  // scale or field that the image states and the render does not have, gives
  // kOfxStatErrFormat, and the image is released before the throw.
  Image(OfxImageClipHandle clip, double time, bool optional, bool alphaAllowed,
        const RenderSpace &space);
  ~Image();
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  bool empty() const { return handle == nullptr; }
  std::int32_t width() const { return bounds.x2 - bounds.x1; }
  std::int32_t height() const { return bounds.y2 - bounds.y1; }
  std::int32_t pixelBytes() const { return components * bytesPerComponent; }
  // Address of the canvas pixel (x, y).
  unsigned char *pixel(std::int32_t x, std::int32_t y) const;

  // The whole image as premultiplied float RGBA; rows are read bottom-up as
  // the host stores them, nothing is flipped.
  Frame frame(OfxImageEffectHandle effect) const;
  // A frame of the image's size with its pixels unset; refuses an image too
  // large for a frame.
  Frame blankFrame() const;
  // Converts rows y0 <= y < y1 of the image into the same rows of into, a
  // frame of its size, as frame() does.
  void readRows(Frame &into, std::int32_t y0, std::int32_t y1) const;
  // Whether the engine can read the host's pixels as they are: premultiplied
  // float RGBA, aligned for its pixels; view() then looks at them in place.
  bool viewable() const;
  FrameView view() const;

  unsigned char *data = nullptr;
  OfxRectI bounds{0, 0, 0, 0};
  std::int32_t rowBytes = 0;
  std::int32_t bytesPerComponent = 0; // 1, 2 or 4; 0 for an unsupported depth
  std::int32_t components = 4;        // 4 for RGBA, 1 for alpha only
  bool unpremultiplied = false;
  bool opaque = false;
  // "OfxImagePropUniqueIdentifier"; empty when the host sets none.
  std::string identifier;

private:
  void readLayout(OfxImageClipHandle clip, bool alphaAllowed);
  void checkSpace(OfxImageClipHandle clip, const RenderSpace &space) const;

  OfxPropertySetHandle handle = nullptr;
};

// Fills the zero-filled frame mask (the source frame's size) with the mask
// image's pixels, placed by canvas coordinates; pixels the mask does not
// cover stay transparent.
void maskFrame(const Image &source, const Image &mask, Frame &out, OfxImageEffectHandle effect);

// Writes rows b0 <= b < b1 of the result frame (the source frame's size and
// origin) into the output image, inside the render window clipped to the
// output bounds.
void writeOutputRows(const Frame &result, const Image &source, const Image &output,
                     const OfxRectI &window, std::int32_t b0, std::int32_t b1);
// Writes transparent pixels into the rows of the clipped render window that
// the result has no rows for.
void writeOutsideRows(const Image &source, const Image &output, const OfxRectI &window,
                      OfxImageEffectHandle effect);

// Copies source bytes into the output inside the render window; the two have
// the same depth and premultiplication state. Throws Cancelled on abort.
void passThrough(const Image &source, const Image &output, const OfxRectI &window,
                 OfxImageEffectHandle effect);

} // namespace zarvik::shell
