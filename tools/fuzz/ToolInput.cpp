// libFuzzer target over zarvik-render's input side: each input is a file,
// read as the program reads its input. A PNG or EXR file (by its signature)
// goes through the header reader and, when small, the picture reader; any
// other file through the video probe and, when it has small frames, the
// decoder and the conversion of its first frames. A Failure is the expected
// answer to a bad file; a crash, a sanitizer report or any other exception
// is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/media/Colour.h"
#include "tools/media/ImageFiles.h"
#include "tools/media/Video.h"

#ifdef ZARVIK_HAVE_LIBAV
extern "C" {
#include <libavutil/cpu.h>
}
#endif

namespace {

using namespace zarvik::tool;

// Pictures are decoded only up to this size: the header checks are what is
// under test for larger ones, and a picture of the readers' full limit
// would take gigabytes per input.
constexpr long long smallPixels = 1 << 16;

// The input as a file that has no name on disk, which the readers open by
// a path like any other.
class MemoryFile {
public:
  MemoryFile(const std::uint8_t *data, std::size_t size) : fd(memfd_create("input", 0)) {
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) std::abort();
      done += std::size_t(n);
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() { close(fd); }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  std::string path;

private:
  int fd;
};

bool small(int width, int height) {
  return width > 0 && height > 0 && static_cast<long long>(width) * height <= smallPixels;
}

void readImageFile(const std::string &path, bool png) {
  const ImageInfo info = png ? readPngInfo(path) : readExrInfo(path);
  if (!small(info.width, info.height)) return;
  const Picture picture = png ? readPng(path) : readExr(path);
  if (picture.width != info.width || picture.height != info.height)
    throw std::logic_error("the picture's size is not its header's");
}

void readVideoFile(const std::string &path, bool replicate) {
  const VideoInfo info = probeVideo(path);
  if (!small(info.width, info.height)) return;
  VideoReader reader(path, info, untaggedAs(info.colour, std::nullopt), replicate);
  for (int frame = 0; frame < std::min(info.frames, 2); ++frame)
    reader.next();
}

} // namespace

// The decoders run on one thread: a pool of threads started for every input
// would take most of the time.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
#ifdef ZARVIK_HAVE_LIBAV
  av_cpu_force_count(1);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // A playlist naming a URL would have the library open it: the harness
  // stays off the network.
  if (memmem(data, size, "://", 3)) return 0;
  const MemoryFile file(data, size);
  const bool png = size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
  const bool exr = size >= 4 && std::memcmp(data, "\x76\x2f\x31\x01", 4) == 0;
  try {
    if (png || exr)
      readImageFile(file.path, png);
    else if (videoAvailable())
      readVideoFile(file.path, size % 2 == 1);
  } catch (const Failure &) {
    // a bad file, refused with the reason
  }
  return 0;
}
