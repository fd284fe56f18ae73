// Images in memory and the clips that hand them out.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "host/Host.h"
#include "host/Registry.h"

namespace ofxhost {

// Holds an image's pixels in one byte buffer laid out from its format, reads and writes them as
// float colours, and hands images out by time through clips. The constructor fixes the stride and
// the offset of the first row; pixel() turns coordinates into an address from these, and get, set
// and fill go through it. Mutable access raises a generation counter that goes into the image's
// identifier. A clip looks in its own table first and then asks its provider, and its accessors
// take the host's lock.
const char *depthName(Depth depth) {
  switch (depth) {
  case Depth::Byte:
    return ofx::BitDepthByte;
  case Depth::Short:
    return ofx::BitDepthShort;
  case Depth::Half:
    return ofx::BitDepthHalf;
  case Depth::Float:
    return ofx::BitDepthFloat;
  }
  return "";
}

const char *componentsName(Components components) {
  switch (components) {
  case Components::RGBA:
    return ofx::ComponentRGBA;
  case Components::RGB:
    return ofx::ComponentRGB;
  case Components::Alpha:
    return ofx::ComponentAlpha;
  }
  return "";
}

int bytesPerComponent(Depth depth) {
  switch (depth) {
  case Depth::Byte:
    return 1;
  case Depth::Short:
  case Depth::Half:
    return 2;
  case Depth::Float:
    return 4;
  }
  return 0;
}

int componentCount(Components components) {
  switch (components) {
  case Components::RGBA:
    return 4;
  case Components::RGB:
    return 3;
  case Components::Alpha:
    return 1;
  }
  return 0;
}

namespace {
// Atomic, so images built at the same time on different threads still get different serials; the
// first one gets 1.
std::atomic<std::uint64_t> imageSerials{0};
} // namespace

Image::Image(const ImageFormat &format) : fmt(format), serial(++imageSerials) {
  // A negative size counts as 0 here; cast straight to size_t it would ask for a huge buffer.
  const std::size_t w = std::size_t(std::max(width(), 0));
  const std::size_t h = std::size_t(std::max(height(), 0));
  const std::size_t tight = w * std::size_t(pixelBytes());
  stride = fmt.rowBytes != 0 ? fmt.rowBytes : int(tight);
  const std::size_t step = std::size_t(std::abs(stride));
  // Room for every row start plus one full row, whatever the stride says, so
  // that layouts a plug-in must refuse can still be built and filled.
  const std::size_t rows = h > 0 ? (h - 1) * step : 0;
  // For 2 by 3 pixels of RGBA float with a stride of -40, tight is 32 and step 40, so this is 80 +
  // 40 + 16 = 136 bytes. The max keeps the last row inside when the stride is shorter than a row.
  storage.assign(rows + std::max(tight, step) + 16, 0);
  // With a negative stride the first row has the highest address: in the same example origin is 80
  // and the rows start at 80, 40 and 0.
  origin = stride < 0 ? rows : 0;
}

int Image::pixelBytes() const {
  return bytesPerComponent(fmt.depth) * componentCount(fmt.components);
}

// Counts as a write, since the caller may change pixels through the pointer. Later writes through
// a pointer that was kept are not counted.
void *Image::data() {
  ++generation;
  return fmt.nullData ? nullptr : storage.data() + origin;
}

unsigned char *Image::pixel(int x, int y) {
  ++generation;
  return const_cast<unsigned char *>(std::as_const(*this).pixel(x, y));
}

std::string Image::identifier() const {
  if (fixedIdentifier) return *fixedIdentifier;
  return "image " + std::to_string(serial) + "." + std::to_string(generation);
}

const unsigned char *Image::pixel(int x, int y) const {
  if (x < fmt.bounds.x1 || x >= fmt.bounds.x2 || y < fmt.bounds.y1 || y >= fmt.bounds.y2)
    throw HostError("pixel outside the image", ofx::StatErrBadIndex);
  // Signed arithmetic, because a negative stride steps down from origin. The bounds need not start
  // at 0, so their corner is subtracted first.
  const std::ptrdiff_t row = std::ptrdiff_t(y - fmt.bounds.y1) * stride;
  const std::ptrdiff_t column = std::ptrdiff_t(x - fmt.bounds.x1) * pixelBytes();
  return storage.data() + std::ptrdiff_t(origin) + row + column;
}

namespace {

float readComponent(const unsigned char *p, Depth depth) {
  switch (depth) {
  case Depth::Byte:
    return float(*p) / 255.0f;
  case Depth::Short: {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return float(v) / 65535.0f;
  }
  case Depth::Float: {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  case Depth::Half:
    return 0;
  }
  return 0;
}

float quantise(float v, float max) {
  // Written as a negation so that NaN lands here too; converting NaN to an integer would be
  // undefined.
  if (!(v > 0)) return 0;
  if (v >= 1) return max;
  // Rounds to the nearest step: 0.5 with a max of 255 is 127.5, which becomes 128.
  return std::round(v * max);
}

void writeComponent(unsigned char *p, Depth depth, float v) {
  switch (depth) {
  case Depth::Byte:
    *p = static_cast<unsigned char>(quantise(v, 255.0f));
    break;
  case Depth::Short: {
    auto q = static_cast<std::uint16_t>(quantise(v, 65535.0f));
    std::memcpy(p, &q, 2);
    break;
  }
  case Depth::Float:
    std::memcpy(p, &v, 4);
    break;
  case Depth::Half:
    break;
  }
}

} // namespace

// Fills in what the layout lacks: alpha-only pixels read as black with their own alpha, and RGB
// pixels get alpha 1.
Rgba Image::get(int x, int y) const {
  const unsigned char *p = pixel(x, y);
  const int b = bytesPerComponent(fmt.depth);
  switch (fmt.components) {
  case Components::Alpha:
    return {0, 0, 0, readComponent(p, fmt.depth)};
  case Components::RGB:
    return {readComponent(p, fmt.depth), readComponent(p + b, fmt.depth),
            readComponent(p + 2 * b, fmt.depth), 1};
  case Components::RGBA:
    return {readComponent(p, fmt.depth), readComponent(p + b, fmt.depth),
            readComponent(p + 2 * b, fmt.depth), readComponent(p + 3 * b, fmt.depth)};
  }
  return {};
}

void Image::set(int x, int y, Rgba v) {
  unsigned char *p = pixel(x, y);
  const int b = bytesPerComponent(fmt.depth);
  if (fmt.components == Components::Alpha) {
    writeComponent(p, fmt.depth, v.a);
    return;
  }
  writeComponent(p, fmt.depth, v.r);
  writeComponent(p + b, fmt.depth, v.g);
  writeComponent(p + 2 * b, fmt.depth, v.b);
  if (fmt.components == Components::RGBA) writeComponent(p + 3 * b, fmt.depth, v.a);
}

// Goes through set(), so filling a 2 by 2 image raises the generation by 4; empty bounds change
// nothing.
void Image::fill(Rgba v) {
  for (int y = fmt.bounds.y1; y < fmt.bounds.y2; ++y)
    for (int x = fmt.bounds.x1; x < fmt.bounds.x2; ++x)
      set(x, y, v);
}

// Reads the buffer directly and not through data(), so describing an image leaves its generation,
// and with it the identifier, unchanged.
void Image::describe(PropertySet &props, bool withIdentifier) const {
  props.setString(ofx::PropType, ofx::TypeImage);
  props.setPointer(ofx::PropImageData,
                   fmt.nullData ? nullptr : const_cast<unsigned char *>(storage.data()) + origin);
  props.setInts(ofx::PropImageBounds, {fmt.bounds.x1, fmt.bounds.y1, fmt.bounds.x2, fmt.bounds.y2});
  props.setInt(ofx::PropImageRowBytes, stride);
  props.setString(ofx::PropComponents, componentsName(fmt.components));
  props.setString(ofx::PropPixelDepth, depthName(fmt.depth));
  props.setString(ofx::PropPreMultiplication, fmt.premultiplication);
  if (withIdentifier) props.setString(ofx::PropImageUniqueIdentifier, identifier());
}

// ---------------------------------------------------------------------------

Clip::Clip(Host &host, std::string name) : props(host), clipName(std::move(name)) {
  detail::track(this, detail::Kind::Clip);
  props.setString(ofx::PropType, ofx::TypeClip);
  props.setString(ofx::PropName, clipName);
}

Clip::~Clip() { detail::untrack(this, detail::Kind::Clip); }

Clip *Clip::from(OfxImageClipHandle handle) {
  return detail::live(handle, detail::Kind::Clip) ? reinterpret_cast<Clip *>(handle) : nullptr;
}

// Replaces the image at exactly this time. A null image still counts as an entry, so image() then
// returns null without asking the provider.
void Clip::setImage(double time, std::shared_ptr<Image> image) {
  auto lock = props.host().lock();
  table[time] = std::move(image);
}

void Clip::clearImages() {
  auto lock = props.host().lock();
  table.clear();
}

void Clip::setProvider(ImageProvider p) {
  auto lock = props.host().lock();
  provider = std::move(p);
}

void Clip::setConnected(bool connected) {
  auto lock = props.host().lock();
  props.setInt(ofx::PropClipConnected, connected ? 1 : 0);
}

void Clip::setFrameRange(double first, double last) {
  auto lock = props.host().lock();
  props.setDoubles(ofx::PropFrameRange, {first, last});
}

int Clip::fetches() const {
  auto lock = props.host().lock();
  return fetchCount;
}

int Clip::releases() const {
  auto lock = props.host().lock();
  return releaseCount;
}

std::vector<double> Clip::fetchTimes() const {
  auto lock = props.host().lock();
  return times;
}

std::vector<std::optional<OfxRectD>> Clip::fetchRegions() const {
  auto lock = props.host().lock();
  return regions;
}

std::shared_ptr<Image> Clip::image(double time) const {
  ImageProvider source;
  {
    auto lock = props.host().lock();
    auto it = table.find(time);
    if (it != table.end()) return it->second;
    // Copied under the lock and called after its release, so a slow provider does not hold up the
    // host and setProvider() may replace the original meanwhile.
    source = provider;
  }
  return source ? source(time) : nullptr;
}

} // namespace ofxhost
