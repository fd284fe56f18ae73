// The only code that touches host pixel memory.
#include "shell/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/Vector.h"
#include "parallel/Parallel.h"
#include "shell/Messages.h"
#include "shell/PixelRows.h"
#include "shell/Shell.h"
#include "shell/UnitTables.h"

namespace zarvik::shell {
namespace {

// Zero marks a depth that cannot be converted. readLayout turns it into a refusal, so the readers
// and writers chosen for a fetched image only meet 1, 2 or 4.
std::int32_t depthBytes(std::string_view depth) {
  if (depth == ofx::BitDepthByte) return 1;
  if (depth == ofx::BitDepthShort) return 2;
  if (depth == ofx::BitDepthFloat) return 4;
  return 0; // half float and anything unknown
}

// Words for a user message.
const char *componentsWord(std::string_view layout) {
  if (layout == ofx::ComponentRGBA) return "RGBA";
  if (layout == ofx::ComponentRGB) return "RGB";
  if (layout == ofx::ComponentAlpha) return "alpha-only";
  return "non-RGBA";
}

const char *depthWord(std::string_view depth) {
  if (depth == ofx::BitDepthByte) return "8-bit";
  if (depth == ofx::BitDepthShort) return "16-bit";
  if (depth == ofx::BitDepthFloat) return "float";
  if (depth == ofx::BitDepthHalf) return "half-float";
  return "unknown-depth";
}

// The clip's name for a user message; read only when something is refused.
const char *clipName(OfxImageClipHandle clip) {
  OfxPropertySetHandle set = nullptr;
  char *name = nullptr;
  // The name is asked for only once the property set is there. A failed call, a null name or an
  // empty one ends in the fallback word, so a refusal can be worded without a name.
  if (effects->clipGetPropertySet(clip, &set) != ofx::StatOK ||
      props->propGetString(set, ofx::PropName, 0, &name) != ofx::StatOK || !name || !*name)
    return "input";
  return name;
}

// The conversion table of an integer depth; null for float.
template <class T> const float *unitTable() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return byteUnits();
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return shortUnits();
  else
    return nullptr;
}

// The bytes are copied out because a host row need not be aligned for T. An integer value is
// itself the index into units, so that table must cover the whole range of T; for float, units is
// null and is not read.
template <class T> float load(const unsigned char *p, const float *units) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_same_v<T, float>)
    return v;
  else
    return units[v];
}

// Converts count host pixels starting at src into premultiplied frame pixels.
using RowReader = RgbaReader;

// Alpha-only pixels are packed one component apart and land in the alpha channel with black
// colour, which is a valid premultiplied pixel at any alpha.
template <class T> void readAlphaRow(const unsigned char *src, Pixel *dst, std::int64_t count) {
  const float *units = unitTable<T>();
  for (std::int64_t i = 0; i < count; ++i, src += sizeof(T))
    dst[i] = Pixel{0.0f, 0.0f, 0.0f, load<T>(src, units)};
}

// opaque is tested first, though readLayout sets at most one of the two flags because both come
// from the same property string.
AlphaState alphaState(const Image &image) {
  if (image.opaque) return AlphaState::opaque;
  return image.unpremultiplied ? AlphaState::unpremultiplied : AlphaState::premultiplied;
}

// Alpha-only images have no colour to premultiply, so their reader depends on depth alone. The
// default case is the 4-byte float, other depths having been refused at fetch.
RowReader rowReader(const Image &image) {
  if (image.components == 4)
    return rgbaReader(image.bytesPerComponent, alphaState(image), simd::widest());
  switch (image.bytesPerComponent) {
  case 1:
    return readAlphaRow<std::uint8_t>;
  case 2:
    return readAlphaRow<std::uint16_t>;
  default:
    return readAlphaRow<float>;
  }
}

// Writes count frame pixels (already fetched, transparent outside the
// result) into an RGBA output row in the output's depth and alpha state.
using RowWriter = RgbaWriter;

RowWriter rowWriter(const Image &output) {
  return rgbaWriter(output.bytesPerComponent, alphaState(output), simd::widest());
}

// The render window clipped to the output bounds; may be empty.
OfxRectI clipTo(const OfxRectI &window, const OfxRectI &bounds) {
  // Rectangles that do not overlap give x1 >= x2 or y1 >= y2: a window of 0 to 10 against bounds
  // of 20 to 30 yields x1 = 20 and x2 = 10. Callers must test x before using the width, since a
  // negative one would turn into a huge size.
  return {std::max(window.x1, bounds.x1), std::max(window.y1, bounds.y1),
          std::min(window.x2, bounds.x2), std::min(window.y2, bounds.y2)};
}

// Upper edges are exclusive, as in the loops over these rectangles.
bool inside(std::int64_t x, std::int64_t y, const OfxRectI &r) {
  return x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2;
}

// Hosts may hand scales through single precision: equal to about 1 in 10^6.
bool sameScale(double a, double b) {
  // The tolerance is relative. 1/3 against its single-precision neighbour differs by about 1e-8,
  // well under the allowed 3.3e-7, while zero matches nothing but zero.
  return std::abs(a - b) <= 1e-6 * std::max(std::abs(a), std::abs(b));
}

// Words for a field in a user message.
std::string_view fieldWords(std::string_view field) {
  if (field == ofx::FieldNone) return "whole frames";
  if (field == ofx::FieldBoth) return "both fields";
  if (field == ofx::FieldLower) return "the lower field";
  if (field == ofx::FieldUpper) return "the upper field";
  return field;
}

} // namespace

// Either the layout and the render space both check out, or nothing is kept. An optional clip
// without an image leaves the object empty, so callers must ask empty() before using the pixels.
Image::Image(OfxImageClipHandle clip, double time, bool optional, bool alphaAllowed,
             const RenderSpace &space) {
  const OfxStatus status = effects->clipGetImage(clip, time, nullptr, &handle);
  if (status != ofx::StatOK) {
    // Whatever the failed call left in handle is dropped, so that empty() holds and the destructor
    // releases nothing.
    handle = nullptr;
    if (status == ofx::StatFailed && optional) return;
    throw Status{status};
  }
  try {
    readLayout(clip, alphaAllowed);
    checkSpace(clip, space);
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the fetched image has to be
    // given back here.
    if (handle != nullptr) effects->clipReleaseImage(handle);
    handle = nullptr;
    throw;
  }
}

Image::~Image() {
  if (handle != nullptr) effects->clipReleaseImage(handle);
}

void Image::readLayout(OfxImageClipHandle clip, bool alphaAllowed) {
  void *pointer = nullptr;
  int rect[4] = {0, 0, 0, 0};
  // Pointer, bounds and row distance have no sensible default and go through require; the strings
  // read further down have fallbacks.
  require(props->propGetPointer(handle, ofx::PropImageData, 0, &pointer));
  require(props->propGetIntN(handle, ofx::PropImageBounds, 4, rect));
  require(props->propGetInt(handle, ofx::PropImageRowBytes, 0, &rowBytes));
  data = static_cast<unsigned char *>(pointer);
  bounds = {rect[0], rect[1], rect[2], rect[3]};

  const std::string_view layout = getString(handle, ofx::PropComponents, "");
  const std::string_view depth = getString(handle, ofx::PropPixelDepth, "");
  bytesPerComponent = depthBytes(depth);
  // An unaccepted layout is folded into the unsupported-depth case by zeroing bytesPerComponent,
  // so a single refusal covers both. For RGBA, components keeps its initial 4.
  if (alphaAllowed && layout == ofx::ComponentAlpha)
    components = 1;
  else if (layout != ofx::ComponentRGBA)
    bytesPerComponent = 0;
  if (bytesPerComponent == 0)
    throw refusal(ofx::StatErrFormat,
                  "Zarvik needs %s images in 8-bit, 16-bit or float; the %s clip delivered %s %s "
                  "images.",
                  alphaAllowed ? "RGBA or alpha" : "RGBA", clipName(clip), componentsWord(layout),
                  depthWord(depth));
  // A host that states no premultiplication is taken as premultiplied, which leaves both flags
  // false.
  const std::string_view state =
      getString(handle, ofx::PropPreMultiplication, ofx::ImagePremultiplied);
  unpremultiplied = state == ofx::ImageUnPremultiplied;
  opaque = state == ofx::ImageOpaque;
  identifier = getString(handle, ofx::PropImageUniqueIdentifier, "");

  if (data == nullptr)
    throw refusal(ofx::StatErrFormat, "Zarvik received no pixels for the %s clip's image.",
                  clipName(clip));
  // Later code relies on width and height being at least 1: blankFrame converts them to unsigned
  // before multiplying.
  if (bounds.x1 >= bounds.x2 || bounds.y1 >= bounds.y2)
    throw refusal(ofx::StatErrFormat,
                  "Zarvik received an empty image from the %s clip (bounds %d,%d to %d,%d).",
                  clipName(clip), bounds.x1, bounds.y1, bounds.x2, bounds.y2);
  // Rows may run downwards in memory, so the size of rowBytes counts and not its sign: 1920 RGBA
  // float pixels need 30720 bytes, and -30720 passes. The 64-bit arithmetic keeps wide bounds and
  // the negation from overflowing.
  const std::int64_t rowNeed = std::int64_t(pixelBytes()) * (std::int64_t(bounds.x2) - bounds.x1);
  if (rowNeed > std::abs(std::int64_t(rowBytes)))
    throw refusal(ofx::StatErrFormat,
                  "Zarvik cannot read the %s clip's image: its rows are %d bytes apart, but a row "
                  "of it needs %lld bytes.",
                  clipName(clip), rowBytes, static_cast<long long>(rowNeed));
}

// An image at another scale than the render's would be rendered at the
// wrong size, and one of another field at the wrong lines: both are refused.
// An image that states neither is taken as it comes, and so is one of no
// field or of a render that states none.
void Image::checkSpace(OfxImageClipHandle clip, const RenderSpace &space) const {
  double scale[2] = {0, 0};
  // Both axes must agree, but only when the host returns a scale; a failed read skips the check.
  if (props->propGetDoubleN(handle, ofx::PropRenderScale, 2, scale) == ofx::StatOK &&
      !(sameScale(scale[0], space.scaleX) && sameScale(scale[1], space.scaleY)))
    throw refusal(ofx::StatErrFormat,
                  "Zarvik cannot render: the %s clip delivered an image at render scale %g x %g, "
                  "but this render is at %g x %g.",
                  clipName(clip), scale[0], scale[1], space.scaleX, space.scaleY);
  const std::string_view field = getString(handle, ofx::PropImageField, "");
  if (field.empty() || field == ofx::FieldNone || space.field.empty() || field == space.field)
    return;
  const std::string_view arrived = fieldWords(field);
  const std::string_view needed = fieldWords(space.field);
  // String views need not end in a null character, hence the explicit lengths.
  throw refusal(ofx::StatErrFormat,
                "Zarvik cannot render: the %s clip delivered an image of %.*s, but this render is "
                "of %.*s.",
                clipName(clip), int(arrived.size()), arrived.data(), int(needed.size()),
                needed.data());
}

// data is the address of the pixel at (bounds.x1, bounds.y1). With bounds starting at (10, 20),
// 8-bit RGBA and 400-byte rows, pixel (12, 23) lies at data + 3 * 400 + 2 * 4 = data + 1208. A
// negative rowBytes works the same way. Nothing is checked here, so x and y must lie inside the
// bounds.
unsigned char *Image::pixel(std::int32_t x, std::int32_t y) const {
  return data + (std::int64_t(y) - bounds.y1) * rowBytes +
         (std::int64_t(x) - bounds.x1) * pixelBytes();
}

Frame Image::blankFrame() const {
  const std::int64_t w = std::int64_t(bounds.x2) - bounds.x1;
  const std::int64_t h = std::int64_t(bounds.y2) - bounds.y1;
  // Checked here so that the size cannot wrap on its way to the frame.
  if (std::uint64_t(w) * std::uint64_t(h) > Frame::maxPixels)
    throw refusal(ofx::StatFailed,
                  "Zarvik renders frames of at most %llu pixels; this image is %lld x %lld.",
                  static_cast<unsigned long long>(Frame::maxPixels), static_cast<long long>(w),
                  static_cast<long long>(h));
  // The pixels hold garbage until written, so each row must be filled before the frame is read.
  return Frame(std::int32_t(w), std::int32_t(h), Uninitialized{});
}

// Rows count from 0 at bounds.y1, not in canvas coordinates. The count comes from into.width, so a
// frame wider than the image would read past the row.
void Image::readRows(Frame &into, std::int32_t y0, std::int32_t y1) const {
  const RowReader read = rowReader(*this);
  for (std::int32_t r = y0; r < y1; ++r)
    read(data + std::int64_t(r) * rowBytes, into.row(r), into.width);
}

Frame Image::frame(OfxImageEffectHandle effect) const {
  Frame out = blankFrame();
  // readRows touches only the rows it is given, so jobs on different rows need no lock.
  parallelRows(out.height, std::int64_t(out.size()), hostAbort(effect),
               [&](std::int32_t r0, std::int32_t r1) { readRows(out, r0, r1); });
  return out;
}

bool Image::viewable() const {
  constexpr auto align = std::uintptr_t(alignof(Pixel));
  // Both the first address and the row distance must be multiples of the alignment; an aligned
  // start with an odd distance would misalign the second row.
  return bytesPerComponent == 4 && components == 4 && !unpremultiplied && !opaque &&
         reinterpret_cast<std::uintptr_t>(data) % align == 0 && rowBytes % std::int32_t(align) == 0;
}

// Call only when viewable() is true. The pixels stay the host's, so the view must not outlive this
// Image, whose destructor releases them.
FrameView Image::view() const {
  return FrameView(reinterpret_cast<const Pixel *>(data), width(), height(), rowBytes);
}

void maskFrame(const Image &source, const Image &mask, Frame &out, OfxImageEffectHandle effect) {
  const OfxRectI &m = mask.bounds;
  // Frame columns [c0, c1) fall inside the mask's x range.
  const std::int64_t c0 =
      std::clamp<std::int64_t>(std::int64_t(m.x1) - source.bounds.x1, 0, out.width);
  // Clamping from c0 upwards makes a mask beside the source an empty range. With the source at x
  // 100 to 200, a mask at 150 to 260 gives columns 50 to 100, and one at 250 to 300 gives 100 to
  // 100.
  const std::int64_t c1 =
      std::clamp<std::int64_t>(std::int64_t(m.x2) - source.bounds.x1, c0, out.width);
  if (c0 >= c1) return;
  const RowReader read = rowReader(mask);
  parallelRows(out.height, std::int64_t(out.size()), hostAbort(effect),
               [&](std::int32_t r0, std::int32_t r1) {
                 for (std::int32_t r = r0; r < r1; ++r) {
                   const std::int64_t y = std::int64_t(source.bounds.y1) + r;
                   // Skipped rows keep the zero fill that the caller provided, and so do the
                   // columns outside [c0, c1).
                   if (y < m.y1 || y >= m.y2) continue;
                   const auto x = std::int32_t(source.bounds.x1 + c0);
                   read(mask.pixel(x, std::int32_t(y)), out.row(r) + c0, c1 - c0);
                 }
               });
}

// Each output row is found by canvas position and written by the cheapest route that fits: a plain
// copy, a direct conversion, or a padded line. Window rows beyond the source are left to
// writeOutsideRows.
void writeOutputRows(const Frame &result, const Image &source, const Image &output,
                     const OfxRectI &window, std::int32_t b0, std::int32_t b1) {
  const OfxRectI area = clipTo(window, output.bounds);
  if (area.x1 >= area.x2) return;
  // Output rows [y0, y1) are result rows [b0, b1) inside the area.
  const std::int64_t y0 = std::max<std::int64_t>(area.y1, std::int64_t(source.bounds.y1) + b0);
  const std::int64_t y1 = std::min<std::int64_t>(area.y2, std::int64_t(source.bounds.y1) + b1);
  const std::int64_t span = std::int64_t(area.x2) - area.x1;
  const bool columnsInside = area.x1 >= source.bounds.x1 && area.x2 <= source.bounds.x2;
  // Result pixels are already premultiplied float RGBA, so for such an output the bytes can be
  // copied unchanged.
  const bool floatCopy =
      output.bytesPerComponent == 4 && !output.unpremultiplied && !output.opaque && columnsInside;
  const RowWriter write = rowWriter(output);
  std::vector<Pixel> line;
  for (std::int64_t y = y0; y < y1; ++y) {
    const auto b = std::int32_t(y - source.bounds.y1);
    unsigned char *dst = output.pixel(area.x1, std::int32_t(y));
    if (columnsInside) {
      const Pixel *from = result.row(b) + (area.x1 - source.bounds.x1);
      if (floatCopy)
        std::memcpy(dst, from, std::size_t(span) * sizeof(Pixel));
      else
        write(from, dst, span);
      continue;
    }
    // The line is reset for each row, so columns outside the result come out transparent and not
    // as leftovers of the row before.
    line.assign(std::size_t(span), Pixel{0, 0, 0, 0});
    for (std::int64_t k = 0; k < span; ++k) {
      const std::int64_t c = std::int64_t(area.x1) + k - source.bounds.x1;
      if (c >= 0 && c < result.width) line[std::size_t(k)] = result.at(std::int32_t(c), b);
    }
    write(line.data(), dst, span);
  }
}

void writeOutsideRows(const Image &source, const Image &output, const OfxRectI &window,
                      OfxImageEffectHandle effect) {
  const OfxRectI area = clipTo(window, output.bounds);
  // This test must come before the clamps below, since std::clamp is undefined when its lower
  // limit exceeds its upper one.
  if (area.x1 >= area.x2 || area.y1 >= area.y2) return;
  // The area's rows below the source, [area.y1, low), and above it, [high, area.y2).
  const std::int32_t low = std::clamp(source.bounds.y1, area.y1, area.y2);
  // Starting from low keeps the two ranges from overlapping. A source wholly above the area gives
  // low = high = area.y2, so each row counts once, as below the source.
  const std::int32_t high = std::clamp(source.bounds.y2, low, area.y2);
  const std::int32_t rows = (low - area.y1) + (area.y2 - high);
  if (rows == 0) return;
  const std::int64_t span = std::int64_t(area.x2) - area.x1;
  const RowWriter write = rowWriter(output);
  parallelRows(rows, span * rows, hostAbort(effect), [&](std::int32_t i0, std::int32_t i1) {
    // The zero pixels still go through the writer, which applies the output's depth and alpha
    // state.
    const std::vector<Pixel> line(std::size_t(span), Pixel{0, 0, 0, 0});
    for (std::int32_t i = i0; i < i1; ++i) {
      // Job rows run through the lower range and then jump over the source. For an area of 0 to
      // 100 and a source of 20 to 70 there are 50 rows: i = 19 is y 19, i = 20 is y 70 and i = 49
      // is y 99.
      const std::int32_t y = area.y1 + i < low ? area.y1 + i : high + (i - (low - area.y1));
      write(line.data(), output.pixel(area.x1, y), span);
    }
  });
}

void passThrough(const Image &source, const Image &output, const OfxRectI &window,
                 OfxImageEffectHandle effect) {
  const OfxRectI area = clipTo(window, output.bounds);
  const std::int64_t bytes = 4 * std::int64_t(output.bytesPerComponent);
  // The value of pixels outside the source: transparent black, or black with
  // full alpha on an opaque output, in the output's depth.
  unsigned char fill[16] = {};
  const Pixel blank{0.0f, 0.0f, 0.0f, output.opaque ? 1.0f : 0.0f};
  // One pixel is converted once and reused as bytes; 16 bytes hold the largest, four floats.
  rowWriter(output)(&blank, fill, 1);

  if (area.x1 >= area.x2 || area.y1 >= area.y2) return;
  const std::int64_t span = std::int64_t(area.x2) - area.x1;
  const std::int32_t rows = area.y2 - area.y1;
  const bool columnsInside = area.x1 >= source.bounds.x1 && area.x2 <= source.bounds.x2;
  parallelRows(rows, span * rows, hostAbort(effect), [&](std::int32_t i0, std::int32_t i1) {
    for (std::int32_t y = area.y1 + i0; y < area.y1 + i1; ++y) {
      const bool rowInside = y >= source.bounds.y1 && y < source.bounds.y2;
      if (rowInside && columnsInside) {
        // Raw bytes are right only because both images share depth, layout and alpha state.
        std::memcpy(output.pixel(area.x1, y), source.pixel(area.x1, y), std::size_t(span * bytes));
        continue;
      }
      // Rows partly or wholly outside the source go pixel by pixel, and a source address is formed
      // only for a pixel inside it.
      for (std::int32_t x = area.x1; x < area.x2; ++x) {
        const unsigned char *from = inside(x, y, source.bounds) ? source.pixel(x, y) : fill;
        std::memcpy(output.pixel(x, y), from, std::size_t(bytes));
      }
    }
  });
}

} // namespace zarvik::shell
