// PNG through libpng. libpng reports errors by longjmp, so every call that
// may fail sits in a small function whose locals are plain values, and the
// C++ side throws only after control is back.
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/media/ImageFiles.h"

namespace zarvik::tool {

namespace {

// Receives libpng's message. It is a plain array, so a longjmp skips no destructor and the text
// can still be read after control returns.
struct PngError {
  char text[256] = "unknown error";
};

// libpng requires its error handler not to return; the jump lands in the setjmp of whichever small
// function below is running, and that function returns false. Longer messages are cut to 255
// characters.
void onError(png_structp png, png_const_charp message) {
  auto *error = static_cast<PngError *>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string &path, const char *mode, const char *verb) {
  File f(std::fopen(path.c_str(), mode));
  if (!f) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    throw Failure("cannot " + std::string(verb) + " " + path + ": " + std::strerror(error),
                  *mode == 'w' ? writeFailureCode(error) : ExitCode::Failed);
  }
  return f;
}

// Owns the libpng reader for one file. libpng keeps the address of error, so the object must stay
// where it is, hence the deleted copies.
struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngError error;
  ReadState() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    if (png) info = png_create_info_struct(png);
    if (!png || !info) throw Failure("out of memory reading a PNG file");
  }
  ~ReadState() { png_destroy_read_struct(&png, &info, nullptr); }
  ReadState(const ReadState &) = delete;
  ReadState &operator=(const ReadState &) = delete;
};

struct Header {
  png_uint_32 width = 0, height = 0;
  int bits = 8;       // 8 or 16 after the transforms
  bool alpha = false; // the file carries alpha (or a transparency chunk)
  std::size_t rowBytes = 0;
};

// Reads the header and sets up expansion to 8- or 16-bit RGBA.
bool readHeader(ReadState &s, std::FILE *file, bool transforms, Header &h) {
  // Each reading step arms its own setjmp like this, because jumping to one in a function that has
  // already returned is undefined.
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, file);
  // Set before png_read_info so that libpng itself rejects a side above 16777216 pixels while
  // parsing the header.
  png_set_user_limits(s.png, 1u << 24, 1u << 24);
  png_read_info(s.png, s.info);
  int depth = 0, colour = 0;
  png_get_IHDR(s.png, s.info, &h.width, &h.height, &depth, &colour, nullptr, nullptr, nullptr);
  h.alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
  h.bits = depth == 16 ? 16 : 8;
  // readPngInfo stops here: it needs only the header facts, and rowBytes stays 0.
  if (!transforms) return true;
  // Expansion turns palettes, low-bit grey and a transparency chunk into full samples, then grey
  // becomes RGB, and opaque alpha is appended where none exists. Rows thus end up with four
  // channels whatever the file holds.
  png_set_expand(s.png);
  png_set_gray_to_rgb(s.png);
  if (!h.alpha) png_set_add_alpha(s.png, 0xffff, PNG_FILLER_AFTER);
  if (h.bits == 16) png_set_swap(s.png); // native byte order for 16-bit samples
  // Must follow the transforms, or png_get_rowbytes would report the row size of the file rather
  // than that of the expanded rows.
  png_read_update_info(s.png, s.info);
  h.rowBytes = png_get_rowbytes(s.png, s.info);
  return true;
}

bool readRows(ReadState &s, png_bytep *rows) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_image(s.png, rows);
  png_read_end(s.png, nullptr);
  return true;
}

bool readOneRow(ReadState &s, png_bytep row) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_row(s.png, row, nullptr);
  return true;
}

// Reads on through the closing chunks, so a file cut off after its last row is still refused.
bool readEnd(ReadState &s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_end(s.png, nullptr);
  return true;
}

bool interlaced(ReadState &s) {
  return png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
}

// samples counts channel values, not pixels. The divisor is the largest code, so full scale
// becomes exactly 1, which detectAlpha relies on.
void convertRow(const unsigned char *src, float *dst, std::size_t samples, int bits) {
  for (std::size_t i = 0; i < samples; ++i) {
    if (bits == 16) {
      std::uint16_t v;
      std::memcpy(&v, src + 2 * i, 2);
      dst[i] = float(v) / 65535.0f;
    } else {
      dst[i] = float(src[i]) / 255.0f;
    }
  }
}

// PNG stores header numbers high byte first: bytes 00 00 02 80 give 640.
std::uint32_t bigEndian(const unsigned char *p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Checks the signature and refuses a header claiming more pixels than the
// limit before libpng reads any further.
void checkSignature(std::FILE *file, const std::string &path) {
  // Room for eight signature bytes, a chunk length, the chunk name at 12, the width at 16 and the
  // height at 20.
  unsigned char start[24] = {};
  const std::size_t got = std::fread(start, 1, sizeof start, file);
  if (got < 8 || png_sig_cmp(start, 0, 8) != 0) throw Failure("not a PNG file: " + path);
  if (got == sizeof start && std::memcmp(start + 12, "IHDR", 4) == 0)
    checkPixels(path, bigEndian(start + 16), bigEndian(start + 20), maxImagePixels);
  // libpng expects to read the signature itself, so the file goes back to its start.
  std::rewind(file);
}

Header openPng(ReadState &s, std::FILE *file, const std::string &path, bool transforms) {
  checkSignature(file, path);
  Header h;
  if (!readHeader(s, file, transforms, h))
    throw Failure("cannot read PNG " + path + ": " + s.error.text);
  return h;
}

} // namespace

ImageInfo readPngInfo(const std::string &path) {
  File file = openFile(path, "rb", "read");
  ReadState s;
  const Header h = openPng(s, file.get(), path, false);
  return {int(h.width), int(h.height), h.bits, h.alpha};
}

Picture readPng(const std::string &path) {
  File file = openFile(path, "rb", "read");
  ReadState s;
  const Header h = openPng(s, file.get(), path, true);
  // Repeated on the parsed size, since the early check is passed over when the first 24 bytes do
  // not show an IHDR chunk.
  checkPixels(path, h.width, h.height, maxImagePixels);
  // A 16-bit file 640 wide must give 640 * 4 * 2 = 5120 bytes. convertRow reads that many, so
  // another size is refused.
  const std::size_t expected = std::size_t(h.width) * 4 * std::size_t(h.bits / 8);
  if (h.rowBytes != expected) throw Failure("unexpected PNG layout: " + path);
  Picture out(int(h.width), int(h.height), Alpha::Straight);
  const std::size_t samples = std::size_t(h.width) * 4;
  const auto fail = [&] { return Failure("cannot read PNG " + path + ": " + s.error.text); };
  if (interlaced(s)) { // every pass adds to every row, so all rows are held
    std::vector<unsigned char> data(h.rowBytes * h.height);
    std::vector<png_bytep> rows(h.height);
    for (png_uint_32 r = 0; r < h.height; ++r)
      rows[r] = data.data() + r * h.rowBytes;
    if (!readRows(s, rows.data())) throw fail();
    for (int r = 0; r < out.height; ++r)
      convertRow(rows[std::size_t(r)], out.row(out.height - 1 - r), samples, h.bits);
  } else { // one row at a time: the file's first row is the top
    std::vector<unsigned char> row(h.rowBytes);
    for (int r = 0; r < out.height; ++r) {
      if (!readOneRow(s, row.data())) throw fail();
      convertRow(row.data(), out.row(out.height - 1 - r), samples, h.bits);
    }
    if (!readEnd(s)) throw fail();
  }
  // A file whose alpha channel is 1 throughout is still reported as Opaque, and writePng would
  // then store it without alpha.
  out.alpha = h.alpha ? detectAlpha(out, Alpha::Straight) : Alpha::Opaque;
  return out;
}

namespace {

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngError error;
  WriteState() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    if (png) info = png_create_info_struct(png);
    if (!png || !info) throw Failure("out of memory writing a PNG file");
  }
  ~WriteState() { png_destroy_write_struct(&png, &info); }
  WriteState(const WriteState &) = delete;
  WriteState &operator=(const WriteState &) = delete;
};

// Writes through stdio, keeping the reason of the first failed write.
struct Sink {
  std::FILE *file;
  int error = 0;
};

void writeData(png_structp png, png_bytep data, png_size_t length) {
  auto *sink = static_cast<Sink *>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, sink->file) != length) {
    // errno is kept before png_error, which jumps back to writeRows and never returns here.
    sink->error = errno;
    png_error(png, "write failed");
  }
}

void flushData(png_structp png) {
  auto *sink = static_cast<Sink *>(png_get_io_ptr(png));
  if (std::fflush(sink->file) != 0) {
    sink->error = errno;
    png_error(png, "write failed");
  }
}

bool writeRows(WriteState &s, Sink &sink, png_uint_32 w, png_uint_32 h, int bits, bool alpha,
               png_bytep *rows) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_write_fn(s.png, &sink, writeData, flushData);
  png_set_IHDR(s.png, s.info, w, h, bits, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast deflate: frame sequences are written often and read rarely.
  png_set_compression_level(s.png, 3);
  png_write_info(s.png, s.info);
  if (bits == 16) png_set_swap(s.png);
  png_write_image(s.png, rows);
  png_write_end(s.png, nullptr);
  return true;
}

// Clamped to [0, 1] (NaN as 0) and rounded to the nearest code.
unsigned quantise(float v, unsigned maximum) {
  // Negated so that NaN, which fails every ordered comparison, also lands here.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return maximum;
  // 0.5 at 8 bits is 127.5, which rounds to 128.
  return unsigned(std::lround(double(v) * maximum));
}

} // namespace

void writePng(const std::string &path, const Picture &picture, int bits) {
  if (bits != 8 && bits != 16) throw Failure("PNG depth must be 8 or 16");
  // PNG colour is not multiplied by alpha, so premultiplied input is divided back first; an Opaque
  // picture is stored as three channels.
  const Picture p =
      convertAlpha(picture, picture.alpha == Alpha::Opaque ? Alpha::Opaque : Alpha::Straight);
  const bool alpha = p.alpha != Alpha::Opaque;
  const std::size_t channels = alpha ? 4 : 3, bytes = std::size_t(bits / 8);
  const std::size_t rowBytes = std::size_t(p.width) * channels * bytes;
  std::vector<unsigned char> data(rowBytes * std::size_t(p.height));
  std::vector<png_bytep> rows(std::size_t(p.height));
  const unsigned maximum = bits == 16 ? 65535u : 255u;
  for (int r = 0; r < p.height; ++r) {
    unsigned char *dst = data.data() + std::size_t(r) * rowBytes;
    rows[std::size_t(r)] = dst;
    const float *src = p.row(p.height - 1 - r);
    for (int x = 0; x < p.width; ++x)
      for (std::size_t c = 0; c < channels; ++c) {
        const unsigned v = quantise(src[4 * std::size_t(x) + c], maximum);
        const std::size_t at = (std::size_t(x) * channels + c) * bytes;
        if (bits == 16) {
          const std::uint16_t v16 = std::uint16_t(v);
          std::memcpy(dst + at, &v16, 2);
        } else {
          dst[at] = static_cast<unsigned char>(v);
        }
      }
  }
  // Opened only once all rows are ready, since "wb" empties an existing file at once.
  File file = openFile(path, "wb", "write");
  WriteState s;
  Sink sink{file.get()};
  const bool ok =
      writeRows(s, sink, png_uint_32(p.width), png_uint_32(p.height), bits, alpha, rows.data());
  // Closed by hand because buffered bytes may fail to reach the disk only now; release keeps File
  // from closing it a second time.
  const bool closed = std::fclose(file.release()) == 0;
  const int closeError = errno;
  if (!ok || !closed) {
    std::remove(path.c_str());
    // The system error behind a failed write comes first, then the close error if libpng
    // succeeded, and libpng's own text otherwise.
    const std::string why = sink.error != 0 ? std::strerror(sink.error)
                            : ok            ? std::strerror(closeError)
                                            : s.error.text;
    // Stays 0 when libpng failed for a reason of its own, which selects plain Failed.
    const int error = sink.error != 0 ? sink.error : ok ? closeError : 0;
    throw Failure("cannot write PNG " + path + ": " + why,
                  error != 0 ? writeFailureCode(error) : ExitCode::Failed);
  }
}

} // namespace zarvik::tool
