// Float OpenEXR: R, G, B and A as 32-bit floats, colour premultiplied.
#include <OpenEXR/IexErrnoExc.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfVersion.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <vector>

#include "tools/media/ImageFiles.h"

namespace zarvik::tool {

namespace {

constexpr const char *channelNames[4] = {"R", "G", "B", "A"};

// The size of the data window, refused above the limit; the corners may be
// anywhere in 32 bits, so the sizes are taken in 64.
ImageInfo windowSize(const std::string &path, const Imath::Box2i &window) {
  const long long width = 1ll + window.max.x - window.min.x;
  const long long height = 1ll + window.max.y - window.min.y;
  if (width <= 0 || height <= 0)
    throw Failure("cannot read EXR " + path + ": its data window is empty");
  checkPixels(path, width, height, maxImagePixels);
  return {int(width), int(height), 16};
}

// The bytes an attribute of a type of fixed size holds, which the library
// reads whatever size the header gives; -1 for other types.
int fixedSize(const std::string &type) {
  static const std::pair<const char *, int> sizes[] = {
      {"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
      {"compression", 1}, {"double", 8},   {"envmap", 1},
      {"float", 4},       {"int", 4},      {"keycode", 28},
      {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
      {"m44f", 64},       {"m44d", 128},   {"rational", 8},
      {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
      {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
      {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1}};
  for (const auto &[name, size] : sizes)
    if (type == name) return size;
  return -1;
}

// Reads a header's files as the library does, every size held against the
// file before the library would make room for it.
class HeaderWalk {
public:
  HeaderWalk(const std::string &path)
      : path(path), in(path, std::ios::binary | std::ios::ate), size(in.tellg()) {
    in.seekg(0);
  }
  std::ifstream &stream() { return in; }
  // A name ended by a null byte; false at the end of the file or past the
  // longest name, which the library refuses itself.
  bool name(std::string &out) {
    out.clear();
    for (char c; in.get(c) && out.size() < 256;) {
      if (c == '\0') return true;
      out.push_back(c);
    }
    return false;
  }
  template <class T> T number() {
    T value{};
    in.read(reinterpret_cast<char *>(&value), sizeof value);
    return value;
  }
  std::streamoff left() { return size - in.tellg(); }
  // Checks that the value of `length` bytes of the given type is read by
  // the library as just those bytes, and moves past it.
  void value(const std::string &type, std::int32_t length) {
    if (length < 0 || length > left()) damaged("runs past the end of the file");
    const std::streamoff end = in.tellg() + std::streamoff(length);
    const int fixed = fixedSize(type);
    if (fixed >= 0 && length != fixed) damaged("has the wrong size for its type");
    if (type == "chlist") { // channel names and 16 bytes each, up to an empty name
      for (std::string channel; name(channel) && !channel.empty() && in.tellg() <= end;)
        in.seekg(16, std::ios::cur);
    } else if (type == "preview") { // width, height, 4 bytes a pixel
      const auto width = number<std::uint32_t>(), height = number<std::uint32_t>();
      if (std::uint64_t(width) * height * 4 + 8 != std::uint64_t(length))
        damaged("has the wrong size for its type");
      in.seekg(end);
    } else if (type == "stringvector") { // strings of the size each gives
      while (in && in.tellg() < end) {
        const auto bytes = number<std::int32_t>();
        if (bytes < 0 || bytes > end - in.tellg()) damaged("runs past its own end");
        in.seekg(bytes, std::ios::cur);
      }
    } else {
      in.seekg(end);
    }
    if (!in || in.tellg() != end) damaged("runs past its own end");
  }

private:
  std::string path;
  std::ifstream in;
  std::streamoff size;
  [[noreturn]] void damaged(const char *why) {
    throw Failure("cannot read EXR " + path + ": an attribute of its header " + why);
  }
};

// The headers of the file, walked before the library reads them: the
// library makes room for each attribute as the header says, so an attribute
// whose size does not hold is refused here (a string of 1.8 GB in a file of
// 200 bytes). Gives the first part's data window, when the file has one;
// nothing when the library is left to say what is wrong.
std::optional<Imath::Box2i> walkHeaders(const std::string &path) {
  HeaderWalk walk(path);
  std::ifstream &in = walk.stream();
  const auto magic = walk.number<std::int32_t>(), version = walk.number<std::int32_t>();
  if (!in || magic != Imf::MAGIC || !Imf::supportsFlags(Imf::getFlags(version)))
    return std::nullopt;
  std::optional<Imath::Box2i> window;
  // One header, or a multi-part file's headers up to an empty one.
  for (bool first = true;; first = false) {
    std::string attribute, type;
    bool empty = true;
    while (walk.name(attribute) && !attribute.empty()) {
      empty = false;
      if (!walk.name(type)) return window;
      const auto length = walk.number<std::int32_t>();
      if (!in) return window;
      if (first && attribute == "dataWindow" && type == "box2i" && length == 16) {
        const std::streampos at = in.tellg();
        std::int32_t box[4];
        in.read(reinterpret_cast<char *>(box), sizeof box);
        if (in) window = Imath::Box2i({box[0], box[1]}, {box[2], box[3]});
        in.clear();
        in.seekg(at);
      }
      walk.value(type, length);
    }
    if (!in || empty || !Imf::isMultiPart(version)) return window;
  }
}

// Refuses a damaged header, or a data window above the limit, before the
// library opens the file and reads on into the tables sized by it.
void checkHeader(const std::string &path) {
  if (const std::optional<Imath::Box2i> window = walkHeaders(path)) windowSize(path, *window);
}

} // namespace

bool exrAvailable() { return true; }

ImageInfo readExrInfo(const std::string &path) {
  try {
    checkHeader(path);
    Imf::InputFile file(path.c_str());
    ImageInfo info = windowSize(path, file.header().dataWindow());
    info.alpha = file.header().channels().findChannel("A") != nullptr;
    return info;
  } catch (const Failure &) {
    throw;
  } catch (const std::exception &e) {
    throw Failure("cannot read EXR " + path + ": " + e.what());
  }
}

namespace {

std::string channelList(const Imf::ChannelList &channels) {
  std::string names;
  for (auto it = channels.begin(); it != channels.end(); ++it)
    names += (names.empty() ? "" : ", ") + std::string(it.name());
  return names.empty() ? "none" : names;
}

bool exactly(const Imf::ChannelList &channels, std::initializer_list<const char *> names) {
  std::size_t count = 0;
  for (auto it = channels.begin(); it != channels.end(); ++it)
    ++count;
  if (count != names.size()) return false;
  for (const char *n : names)
    if (!channels.findChannel(n)) return false;
  return true;
}

} // namespace

Picture readExr(const std::string &path) {
  try {
    checkHeader(path);
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    const ImageInfo size = windowSize(path, window);
    const Imf::ChannelList &channels = file.header().channels();
    // Colour as R, G, B, or luminance alone as Y (drawn as grey); A optional.
    const bool rgb = exactly(channels, {"R", "G", "B"}) || exactly(channels, {"R", "G", "B", "A"});
    const bool grey = exactly(channels, {"Y"}) || exactly(channels, {"Y", "A"});
    if (!rgb && !grey) {
      throw Failure("cannot read EXR " + path + ": it has the channels " + channelList(channels) +
                    "; only R, G, B (with or without A) and Y (with or without A) are read");
    }
    const bool alpha = channels.findChannel("A") != nullptr;
    // Read top-down as stored, then flip into bottom-up rows.
    std::vector<float> stored(std::size_t(size.width) * std::size_t(size.height) * 4);
    Imf::FrameBuffer buffer;
    const auto slice = [&](int c, double fill) {
      return Imf::Slice::Make(Imf::FLOAT, stored.data() + c, window, 16,
                              16 * std::size_t(size.width), 1, 1, fill);
    };
    if (rgb)
      for (int c = 0; c < 3; ++c)
        buffer.insert(channelNames[c], slice(c, 0.0));
    else
      buffer.insert("Y", slice(0, 0.0));
    buffer.insert("A", slice(3, 1.0));
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    if (grey)
      for (std::size_t i = 0; i < stored.size(); i += 4)
        stored[i + 1] = stored[i + 2] = stored[i];

    Picture out(size.width, size.height, Alpha::Premultiplied);
    const std::size_t rowSamples = std::size_t(size.width) * 4;
    for (int r = 0; r < size.height; ++r)
      std::copy_n(stored.data() + std::size_t(r) * rowSamples, rowSamples,
                  out.row(size.height - 1 - r));
    out.alpha = alpha ? detectAlpha(out, Alpha::Premultiplied) : Alpha::Opaque;
    return out;
  } catch (const Failure &) {
    throw;
  } catch (const std::exception &e) {
    throw Failure("cannot read EXR " + path + ": " + e.what());
  }
}

void writeExr(const std::string &path, const Picture &picture) {
  const Picture p =
      convertAlpha(picture, picture.alpha == Alpha::Opaque ? Alpha::Opaque : Alpha::Premultiplied);
  std::vector<float> stored(p.samples.size());
  const std::size_t rowSamples = std::size_t(p.width) * 4;
  for (int r = 0; r < p.height; ++r)
    std::copy_n(p.row(p.height - 1 - r), rowSamples, stored.data() + std::size_t(r) * rowSamples);
  try {
    Imf::Header header(p.width, p.height);
    header.compression() = Imf::ZIP_COMPRESSION;
    for (const char *name : channelNames)
      header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.c_str(), header);
    Imf::FrameBuffer buffer;
    for (int c = 0; c < 4; ++c)
      buffer.insert(channelNames[c],
                    Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(stored.data() + c), 16,
                               16 * std::size_t(p.width)));
    file.setFrameBuffer(buffer);
    file.writePixels(p.height);
  } catch (const std::exception &e) {
    std::remove(path.c_str());
    const bool refused = dynamic_cast<const Iex::EaccesExc *>(&e) ||
                         dynamic_cast<const Iex::EpermExc *>(&e) ||
                         dynamic_cast<const Iex::ErofsExc *>(&e);
    throw Failure("cannot write EXR " + path + ": " + e.what(),
                  refused ? ExitCode::Unwritable : ExitCode::Failed);
  }
}

} // namespace zarvik::tool
