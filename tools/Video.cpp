/*
 * Reads and writes video by running ffmpeg and ffprobe as child processes and passing raw frames
 * through pipes. ffprobe's text output gives a VideoInfo, from which a VideoReader builds its
 * decoder command and frame size. A background thread then fills a short queue that the reading
 * calls drain in stream order, and raw frames become float Pictures separately. In the other
 * direction a Picture is packed into the encoder's pipe layout, written frame by frame, and
 * finished explicitly. File output goes to a temporary name that replaces the target only after
 * ffmpeg exits successfully.
 */
#include "tools/Video.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tools/Partials.h"

namespace zarvik::tool {

// Turns an empty lookup result into a Failure, so callers can put the returned path straight into
// an argument list.
std::string ffmpegProgram(const std::string &name) {
  const std::string path = findProgram(name);
  if (path.empty())
    throw Failure("the " + name +
                  " program was not found on PATH; install ffmpeg to read or "
                  "write video files");
  return path;
}

std::string lowerExtension(const std::string &path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory: "a.b/clip" gives "", while "a.b/Clip.MKV"
  // gives "mkv".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

namespace {

// "file:" keeps ffmpeg from reading a name as a protocol or device.
std::string fileUrl(const std::string &path) { return "file:" + path; }

std::string readText(Child &child) {
  std::string text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = child.readSome(chunk, sizeof chunk)) > 0)
    text.append(chunk, got);
  return text;
}

// Drains the output before waiting for the exit: a child blocked on a full pipe would never
// finish. The path is passed separately only for the error message.
std::string runProbe(const std::vector<std::string> &argv, const std::string &path) {
  Child probe(argv, false, true);
  const std::string text = readText(probe);
  if (probe.wait() != 0) {
    const std::string why = probe.errorText();
    throw Failure("cannot read video " + path + (why.empty() ? "" : ": " + why));
  }
  return text;
}

// key=value lines, one block per stream, each block starting with "[STREAM]".
std::vector<std::vector<std::pair<std::string, std::string>>>
streamBlocks(const std::string &text) {
  std::vector<std::vector<std::pair<std::string, std::string>>> blocks;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") blocks.emplace_back();
    const std::size_t eq = line.find('=');
    // Marker lines hold no "=" and end here, as does anything before the first block. The split is
    // at the first "=", so a value may contain further ones.
    if (eq == std::string::npos || blocks.empty()) continue;
    blocks.back().emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return blocks;
}

// Accepts a fraction or a plain number. atof stops at the slash, so "30000/1001" is tested as
// 30000 and 1001, while "0/0" and an empty string fail.
bool positiveRate(const std::string &rate) {
  const std::size_t slash = rate.find('/');
  if (slash == std::string::npos) return std::atof(rate.c_str()) > 0;
  return std::atof(rate.c_str()) > 0 && std::atof(rate.c_str() + slash + 1) > 0;
}

// Makes "unknown" the same as a missing tag, so later code has only the empty string to consider.
std::string tagValue(const std::string &v) { return v == "unknown" ? "" : v; }

} // namespace

// Runs ffprobe twice, for the first video stream and then for the audio streams. The frame count
// comes from counting packets, which reads through the file but does not decode it. On return
// width, height and frame count are positive, but the rate may be empty and callers must allow for
// that.
VideoInfo probeVideo(const std::string &path) {
  const std::string ffprobe = ffmpegProgram("ffprobe");
  const std::string text =
      runProbe({ffprobe, "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                "stream=width,height,r_frame_rate,nb_read_packets,pix_fmt,color_space,color_range,"
                "color_primaries,color_transfer",
                fileUrl(path)},
               path);
  VideoInfo info;
  const auto blocks = streamBlocks(text);
  if (!blocks.empty())
    for (const auto &[key, value] : blocks.front()) {
      if (key == "width") info.width = std::atoi(value.c_str());
      if (key == "height") info.height = std::atoi(value.c_str());
      if (key == "nb_read_packets") info.frames = std::atoi(value.c_str());
      if (key == "r_frame_rate") info.rate = value;
      if (key == "pix_fmt") info.pixFmt = value;
      if (key == "color_space") info.colour.matrix = tagValue(value);
      if (key == "color_range") info.colour.range = tagValue(value);
      if (key == "color_primaries") info.colour.primaries = tagValue(value);
      if (key == "color_transfer") info.colour.transfer = tagValue(value);
    }
  if (!positiveRate(info.rate)) info.rate.clear(); // "0/0": the stream does not say
  // atoi gives 0 for text such as "N/A", so an unreadable size or count is rejected here too.
  if (info.width <= 0 || info.height <= 0 || info.frames <= 0)
    throw Failure("no video frames in " + path);
  info.bits = formatBits(info.pixFmt);
  info.alpha = hasAlphaChannel(info.pixFmt);
  const std::string audio = runProbe({ffprobe, "-v", "error", "-select_streams", "a",
                                      "-show_entries", "stream=codec_name", fileUrl(path)},
                                     path);
  for (const auto &block : streamBlocks(audio))
    for (const auto &[key, value] : block)
      if (key == "codec_name") info.audio.push_back({value});
  return info;
}

namespace {

// Above 8 bits each sample takes two bytes, little-endian. The frame size in the constructor and
// the indexing in convert() depend on these exact layouts.
const char *rgbPipeFormat(int bits, bool alpha) {
  if (bits > 8) return alpha ? "rgba64le" : "rgb48le";
  return alpha ? "rgba" : "rgb24";
}

} // namespace

VideoReader::VideoReader(const std::string &path, VideoInfo info, int bits)
    : path(path), videoInfo(std::move(info)), bits(bits) {
  // Passthrough stops ffmpeg from repeating or dropping frames to keep a steady rate, so each
  // frame read corresponds to one decoded frame.
  std::vector<std::string> argv = {
      ffmpegProgram("ffmpeg"), "-v",   "error", "-nostdin",  "-i",
      fileUrl(path),           "-map", "0:v:0", "-fps_mode", "passthrough"};
  // Only YUV sources need the filter, which is built from the stream's own colour tags; other
  // formats need just the pixel format conversion.
  if (isYuvFormat(videoInfo.pixFmt))
    argv.insert(argv.end(), {"-vf", toRgbFilter(videoInfo.colour)});
  argv.insert(argv.end(),
              {"-f", "rawvideo", "-pix_fmt", rgbPipeFormat(bits, videoInfo.alpha), "pipe:1"});
  decoder = std::make_unique<Child>(argv, false, true);
  const std::size_t channels = videoInfo.alpha ? 4 : 3, bytes = bits > 8 ? 2 : 1;
  // Must equal what ffmpeg writes per frame, or every later frame would be cut at the wrong place.
  // 1920x1080 opaque at 8 bits is 1920 * 1080 * 3 = 6220800 bytes.
  frameBytes = std::size_t(videoInfo.width) * std::size_t(videoInfo.height) * channels * bytes;
  // Started last, because run() uses the decoder and frameBytes at once.
  pump = std::thread([this] { run(); });
}

VideoReader::~VideoReader() {
  {
    // Setting the flag under the mutex means the pump cannot test it, miss the change and then
    // sleep through the notification. The join must come before the members are destroyed, since
    // the thread uses them.
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  // A read in progress ends: ffmpeg keeps writing until the pipe is full.
  pump.join();
}

// The producer side of the queue, and the only place that adds to it. A read starts only with
// fewer than four frames waiting, so queued frames plus the one being read never exceed four,
// which bounds memory.
void VideoReader::run() {
  constexpr std::size_t ahead = 4;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return stopping || ready.size() < ahead; });
      if (stopping) return;
    }
    auto raw = std::make_shared<std::vector<unsigned char>>(frameBytes);
    // Done without the mutex, so readFrame() can take queued frames while this blocks on the pipe.
    // A failed read, including the normal end of the stream, sets ended and stops the thread.
    const bool got = decoder->readAll(raw->data(), raw->size());
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (got)
        ready.push_back(std::move(raw));
      else
        ended = true;
    }
    changed.notify_all();
    if (!got) return;
  }
}

// The consumer side: waits for a frame or the end. Frames queued before the end are still
// delivered; only an empty queue leads to the Failure. Reading past the last frame therefore
// throws, so callers must keep their own count.
VideoReader::Raw VideoReader::readFrame() {
  Raw raw;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ended || !ready.empty(); });
    if (!ready.empty()) {
      raw = std::move(ready.front());
      ready.pop_front();
    }
  }
  // Wakes the pump, which may be waiting for a free place in the queue.
  changed.notify_all();
  if (!raw) {
    // Reached only once ended is set, after the pump's last read, so this thread can use the
    // decoder. The number in the message is the count of frames already handed out.
    decoder->closeOutput();
    decoder->wait();
    const std::string why = decoder->errorText();
    throw Failure("cannot decode frame " + std::to_string(decoded) + " of " + path +
                  (why.empty() ? "" : ": " + why));
  }
  ++decoded;
  return raw;
}

// The frame is still decoded and read from the pipe, since a pipe cannot seek; only the conversion
// to a Picture is saved.
void VideoReader::skip() { readFrame(); }

// Gives out the bytes unconverted. convert() reads only those bytes and fixed settings, not the
// queue, so it can be called later and apart from the reading.
std::shared_ptr<std::vector<unsigned char>> VideoReader::nextRaw() { return readFrame(); }

Picture VideoReader::next() { return convert(*readFrame()); }

// Expects a whole frame of frameBytes bytes and does not check the size. Samples are scaled so
// that the largest code becomes 1.0, and rows are flipped because Picture row 0 is the bottom one.
Picture VideoReader::convert(const std::vector<unsigned char> &raw) const {
  const std::size_t channels = videoInfo.alpha ? 4 : 3;
  Picture out(videoInfo.width, videoInfo.height, videoInfo.alpha ? Alpha::Straight : Alpha::Opaque);
  const std::size_t width = std::size_t(videoInfo.width);
  const std::size_t rowSamples = width * channels;
  const float scale = bits > 8 ? 1.0f / 65535.0f : 1.0f / 255.0f;
  for (int r = 0; r < out.height; ++r) {
    float *dst = out.row(out.height - 1 - r); // ffmpeg rows run top-down
    if (bits > 8) {
      const unsigned char *src = raw.data() + std::size_t(r) * rowSamples * 2;
      for (std::size_t x = 0; x < width; ++x)
        for (std::size_t c = 0; c < channels; ++c) {
          std::uint16_t v;
          // memcpy avoids an unaligned 16-bit read. The bytes are taken in host order, so this
          // relies on a little-endian machine.
          std::memcpy(&v, src + (x * channels + c) * 2, 2);
          dst[4 * x + c] = float(v) * scale;
        }
    } else {
      const unsigned char *src = raw.data() + std::size_t(r) * rowSamples;
      for (std::size_t x = 0; x < width; ++x)
        for (std::size_t c = 0; c < channels; ++c)
          dst[4 * x + c] = float(src[x * channels + c]) * scale;
    }
  }
  if (videoInfo.alpha) out.alpha = detectAlpha(out, Alpha::Straight);
  return out;
}

namespace {

namespace fs = std::filesystem;

bool toStdout(const VideoTarget &t) { return t.path == "-"; }

// A named codec decides alone: libx264 into .mkv is not lossless, while ffv1 is in any container.
// Without one, .mkv and standard output count as lossless, matching the default in videoCodec().
bool losslessTarget(const VideoTarget &t) {
  return t.codec == "ffv1" || (t.codec.empty() && (toStdout(t) || lowerExtension(t.path) == "mkv"));
}

std::string videoCodec(const VideoTarget &t) {
  if (!t.codec.empty()) return t.codec;
  const std::string ext = lowerExtension(t.path);
  if (ext == "mkv" || toStdout(t)) return "ffv1";
  if (ext == "mp4" || ext == "mov" || ext == "m4v") return "libx264";
  // An empty result makes arguments() leave out -c:v, so ffmpeg picks the encoder for the
  // container.
  return "";
}

// The encoder's pixel format when it is known before the first frame.
std::string encoderFormat(const VideoTarget &t) {
  if (!t.pixFmt.empty()) return t.pixFmt;
  if (videoCodec(t) == "libx264") return "yuv420p";
  return "";
}

// Matches by substring, so "yuv420p10le" is found through "420". 4:4:0 halves only the height,
// hence the exception.
bool subsampledWidth(const std::string &f) {
  for (const char *s : {"420", "422", "411", "410", "440", "nv12", "nv21", "yuyv", "uyvy", "p010"})
    if (f.find(s) != std::string::npos) return std::string(s) != "440";
  return false;
}

// 4:2:2 and 4:1:1 are absent because they keep full height: yuv422p allows an odd height but not
// an odd width.
bool subsampledHeight(const std::string &f) {
  for (const char *s : {"420", "410", "440", "nv12", "nv21", "p010"})
    if (f.find(s) != std::string::npos) return true;
  return false;
}

std::string temporaryName(const std::string &path) { return partialName(path); }

bool mp4Takes(const std::string &codec) {
  for (const char *c : {"aac", "mp3", "ac3", "eac3", "opus", "flac", "alac"})
    if (codec == c) return true;
  return false;
}

std::string seconds(double s) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", s);
  return text;
}

} // namespace

VideoWriter::VideoWriter(VideoTarget t) : target(std::move(t)) {
  // The result is dropped on purpose: a missing program is reported here, before any frame has
  // been prepared.
  ffmpegProgram("ffmpeg");
  lossless = losslessTarget(target);
  const std::string format = encoderFormat(target);
  const bool oddWidth = target.width % 2 != 0, oddHeight = target.height % 2 != 0;
  // With no format given, a 1921x1080 .mp4 falls to yuv420p and is refused here, while the same
  // size in .mkv passes because its format is still empty.
  if ((oddWidth && subsampledWidth(format)) || (oddHeight && subsampledHeight(format)))
    throw Failure("the output " + target.path + " would be " + format + ", which needs an even " +
                  (oddWidth ? "width" : "height") + ", but the frames are " +
                  sizeText(target.width, target.height) +
                  " (use --pix-fmt yuv444p, a .mkv output, or another --scale)");
  // Lossless output uses the smallest layout that holds the source bits, since arguments() reuses
  // it as the stored format. Other output gets 16-bit samples even from 8-bit sources, so the
  // encoder's conversion starts from finely rounded values.
  const int bits = target.sourceBits;
  if (lossless && bits <= 8)
    pipeFormat = target.alpha ? "bgra" : "bgr0";
  else if (lossless && bits <= 10)
    pipeFormat = target.alpha ? "gbrap10le" : "gbrp10le";
  else
    pipeFormat = target.alpha ? "rgba64le" : "rgb48le";
  if (!toStdout(target)) temporary = temporaryName(target.path);
}

// Cleans up after an unfinished write. An empty temporary name means standard output or a
// completed finish(). ffmpeg must have exited before the removal, or it could still be writing the
// file, and the error_code form keeps the destructor from throwing.
VideoWriter::~VideoWriter() {
  if (temporary.empty()) return;
  if (encoder) {
    encoder->closeInput();
    encoder->wait();
  }
  std::error_code error;
  fs::remove(temporary, error);
}

// Order matters: ffmpeg applies options to the next input or output named. The frame pipe is input
// 0 and the optional audio file is input 1, as the -map values assume.
std::vector<std::string> VideoWriter::arguments() const {
  const int w = target.width, h = target.height;
  std::vector<std::string> argv = {ffmpegProgram("ffmpeg"),
                                   "-v",
                                   "error",
                                   "-nostdin",
                                   "-y",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   pipeFormat,
                                   "-s",
                                   sizeText(w, h),
                                   "-framerate",
                                   target.rate,
                                   "-i",
                                   "pipe:0"};
  const bool audio = !target.audioFrom.empty() && !target.audio.empty();
  if (audio)
    argv.insert(argv.end(), {"-ss", seconds(target.audioStart), "-t", seconds(target.audioDuration),
                             "-i", fileUrl(target.audioFrom)});
  argv.insert(argv.end(), {"-map", "0:v:0"});
  if (audio) {
    argv.insert(argv.end(), {"-map", "1:a"});
    // One -c:a covers all the streams, so a single unsuitable one makes them all AAC: aac plus
    // pcm_s16le into .mp4 re-encodes both. Other containers copy.
    bool copy = true;
    const std::string ext = lowerExtension(target.path);
    if (ext == "mp4" || ext == "m4v")
      for (const AudioStream &a : target.audio)
        copy = copy && mp4Takes(a.codec);
    argv.insert(argv.end(), {"-c:a", copy ? "copy" : "aac"});
  }
  const std::string codec = videoCodec(target);
  if (!codec.empty()) argv.insert(argv.end(), {"-c:v", codec});
  const ColourTags tags = target.colour.value_or(ColourTags{"bt709", "tv", "bt709", "bt709"});
  std::string format = encoderFormat(target);
  // Storing the pipe format itself means the samples reach the lossless encoder without
  // conversion.
  if (lossless && format.empty()) format = pipeFormat;
  // Slices let the encoder use every core; 4 for small frames, where more
  // would be refused.
  const bool large = std::int64_t(w) * h >= 640 * 360;
  if (codec == "ffv1")
    argv.insert(argv.end(), {"-level", "3", "-slices", large ? "16" : "4", "-threads", "0"});
  if (codec == "libx264")
    argv.insert(argv.end(), {"-crf", std::to_string(target.crf.value_or(16))});
  else if (target.crf)
    argv.insert(argv.end(), {"-crf", std::to_string(*target.crf)});
  // When the encoder's format is not known, a lossy encoder is taken to use YUV, so it still gets
  // the conversion filter.
  const bool yuv = !format.empty() ? isYuvFormat(format) : !lossless;
  if (yuv) argv.insert(argv.end(), {"-vf", fromRgbFilter(tags)});
  if (!format.empty()) argv.insert(argv.end(), {"-pix_fmt", format});
  for (std::string &a : tagArguments(tags, yuv))
    argv.push_back(std::move(a));
  // The same frames give the same bytes: no version strings or creation
  // times in the container.
  argv.insert(argv.end(), {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact"});
  // Placed after the computed options, so a repeated output option from the caller takes
  // precedence.
  argv.insert(argv.end(), target.extra.begin(), target.extra.end());
  if (toStdout(target))
    argv.insert(argv.end(), {"-f", "nut", "pipe:1"});
  else
    argv.push_back(fileUrl(temporary));
  return argv;
}

// Builds one frame in exactly the pipeFormat layout, top row first. The picture must have the
// target's size, which is not checked. It does not touch the encoder, so packing is independent of
// write().
std::vector<unsigned char> VideoWriter::pack(const Picture &picture) const {
  // Straight colour with alpha, or opaque; a picture already so is not copied.
  const Alpha wanted = target.alpha ? Alpha::Straight : Alpha::Opaque;
  // An opaque picture also suits a target with alpha, so only the remaining mismatches go through
  // convertAlpha().
  const bool fits = picture.alpha == wanted || (target.alpha && picture.alpha == Alpha::Opaque);
  const Picture converted = fits ? Picture() : convertAlpha(picture, wanted);
  const Picture &p = fits ? picture : converted;
  const std::size_t w = std::size_t(target.width), h = std::size_t(target.height);
  // Clamped to [0, 1] (NaN as 0) and rounded to the nearest code, as PNG
  // does: v * maximum is exact in double, so adding a half and truncating
  // rounds exactly as lround.
  const auto quantise = [](float v, double maximum) -> unsigned {
    // The negated test catches NaN as well as zero and negatives. For example, 0.5 at 255 gives
    // 127.5 + 0.5 = 128.
    return !(v > 0.0f) ? 0u : v >= 1.0f ? unsigned(maximum) : unsigned(double(v) * maximum + 0.5);
  };
  std::vector<unsigned char> out;
  if (pipeFormat == "bgra" || pipeFormat == "bgr0") {
    out.resize(w * h * 4);
    for (std::size_t r = 0; r < h; ++r) {
      const float *src = p.row(int(h - 1 - r));
      unsigned char *dst = out.data() + r * w * 4;
      for (std::size_t x = 0; x < w; ++x) {
        // Picture samples run R, G, B, A, so blue comes from index 2 and red from index 0. With
        // bgr0 the fourth byte is padding that ffmpeg ignores.
        dst[4 * x + 0] = (unsigned char)quantise(src[4 * x + 2], 255.0);
        dst[4 * x + 1] = (unsigned char)quantise(src[4 * x + 1], 255.0);
        dst[4 * x + 2] = (unsigned char)quantise(src[4 * x + 0], 255.0);
        dst[4 * x + 3] = (unsigned char)quantise(src[4 * x + 3], 255.0);
      }
    }
    return out;
  }
  if (pipeFormat.rfind("gbr", 0) == 0) { // planar G, B, R (, A), 10 bits
    const std::size_t planes = target.alpha ? 4 : 3;
    // Maps each plane to its Picture channel: plane 0 takes channel 1 (green), then blue, red and
    // alpha.
    const std::size_t order[4] = {1, 2, 0, 3};
    out.resize(w * h * planes * 2);
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::size_t r = 0; r < h; ++r) {
        const float *src = p.row(int(h - 1 - r));
        // Whole planes follow one another, each h rows of w two-byte samples. In a 4x2 frame,
        // plane 1 row 1 starts at (1 * 2 + 1) * 4 * 2 = 24.
        unsigned char *dst = out.data() + (plane * h + r) * w * 2;
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint16_t v = std::uint16_t(quantise(src[4 * x + order[plane]], 1023.0));
          std::memcpy(dst + 2 * x, &v, 2);
        }
      }
    return out;
  }
  // The remaining formats, rgb48le and rgba64le, are interleaved in Picture channel order, so only
  // the row flip and scaling are needed.
  const std::size_t channels = target.alpha ? 4 : 3;
  out.resize(w * h * channels * 2);
  for (std::size_t r = 0; r < h; ++r) {
    const float *src = p.row(int(h - 1 - r));
    unsigned char *dst = out.data() + r * w * channels * 2;
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < channels; ++c) {
        const std::uint16_t v = std::uint16_t(quantise(src[4 * x + c], 65535.0));
        std::memcpy(dst + 2 * (x * channels + c), &v, 2);
      }
  }
  return out;
}

// Starts ffmpeg at the first frame, so a writer that gets none never runs it. Raw video carries no
// frame numbers: calls must come in display order, each with one full frame from pack().
void VideoWriter::write(const std::vector<unsigned char> &packed) {
  if (!encoder) encoder = std::make_unique<Child>(arguments(), true, false, toStdout(target));
  if (!encoder->writeAll(packed.data(), packed.size())) {
    // Input is closed before waiting so that ffmpeg cannot sit expecting more data; after its exit
    // the error text can explain the failure.
    encoder->closeInput();
    encoder->wait();
    const std::string why = encoder->errorText();
    throw Failure("ffmpeg stopped while writing " + target.path + (why.empty() ? "" : ": " + why));
  }
}

// Must be called after the last frame, because the destructor discards whatever was not finished.
// Closing the input is what tells ffmpeg that the stream has ended, and its exit code shows
// whether the file was completed.
void VideoWriter::finish() {
  if (!encoder) throw Failure("no frames to write to " + target.path);
  encoder->closeInput();
  const int code = encoder->wait();
  if (code != 0) {
    const std::string why = encoder->errorText();
    throw Failure("ffmpeg could not write " + target.path + (why.empty() ? "" : ": " + why));
  }
  if (toStdout(target)) return;
  std::error_code error;
  // The target name is touched only now, so a failed encode leaves an existing file as it was. If
  // the rename fails, temporary stays set and the destructor removes the partial file.
  fs::rename(temporary, target.path, error);
  if (error) throw Failure("cannot write " + target.path + ": " + error.message());
  // Tells the destructor that nothing is left to remove.
  temporary.clear();
}

} // namespace zarvik::tool
