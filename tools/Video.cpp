#include "tools/Video.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zarvik::tool {

std::string ffmpegProgram(const std::string &name) {
  const std::string path = findProgram(name);
  if (path.empty())
    throw Failure("the " + name +
                  " program was not found on PATH; install ffmpeg to read or "
                  "write video files");
  return path;
}

namespace {

// "file:" keeps ffmpeg from reading a name as a protocol or device.
std::string fileUrl(const std::string &path) { return "file:" + path; }

std::string lowerExtension(const std::string &path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

std::string readText(Child &child) {
  std::string text;
  char c;
  while (child.readAll(&c, 1))
    text.push_back(c);
  return text;
}

} // namespace

VideoInfo probeVideo(const std::string &path) {
  Child probe({ffmpegProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-count_frames",
               "-show_entries", "stream=width,height,r_frame_rate,nb_read_frames", "-of",
               "default=noprint_wrappers=1", fileUrl(path)},
              false, true);
  const std::string text = readText(probe);
  const int code = probe.wait();
  if (code != 0) {
    const std::string why = probe.errorText();
    throw Failure("cannot read video " + path + (why.empty() ? "" : ": " + why));
  }
  VideoInfo info;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "width") info.width = std::atoi(value.c_str());
    if (key == "height") info.height = std::atoi(value.c_str());
    if (key == "nb_read_frames") info.frames = std::atoi(value.c_str());
    if (key == "r_frame_rate") info.rate = value;
  }
  const std::size_t slash = info.rate.find('/');
  if (slash != std::string::npos &&
      (std::atof(info.rate.c_str()) <= 0 || std::atof(info.rate.c_str() + slash + 1) <= 0))
    info.rate.clear(); // "0/0": the stream does not say
  if (info.width <= 0 || info.height <= 0 || info.frames <= 0)
    throw Failure("no video frames in " + path);
  return info;
}

VideoReader::VideoReader(const std::string &path) : path(path), videoInfo(probeVideo(path)) {
  decoder = std::make_unique<Child>(
      std::vector<std::string>{ffmpegProgram("ffmpeg"), "-v", "error", "-nostdin", "-i",
                               fileUrl(path), "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                               "rawvideo", "-pix_fmt", "rgba64le", "pipe:1"},
      false, true);
  buffer.resize(std::size_t(videoInfo.width) * std::size_t(videoInfo.height) * 4);
}

Picture VideoReader::next() {
  if (!decoder->readAll(buffer.data(), buffer.size() * 2)) {
    decoder->closeOutput();
    decoder->wait();
    const std::string why = decoder->errorText();
    throw Failure("cannot decode frame " + std::to_string(decoded) + " of " + path +
                  (why.empty() ? "" : ": " + why));
  }
  Picture out(videoInfo.width, videoInfo.height, Alpha::Straight);
  const std::size_t rowSamples = std::size_t(videoInfo.width) * 4;
  for (int r = 0; r < out.height; ++r) {
    const std::uint16_t *src = buffer.data() + std::size_t(r) * rowSamples;
    float *dst = out.row(out.height - 1 - r); // ffmpeg rows run top-down
    for (std::size_t i = 0; i < rowSamples; ++i)
      dst[i] = float(src[i]) / 65535.0f;
  }
  ++decoded;
  out.alpha = detectAlpha(out, Alpha::Straight);
  return out;
}

namespace {

std::vector<std::string> codecArguments(const std::string &path, const std::string &codec) {
  if (!codec.empty()) return {"-c:v", codec};
  const std::string ext = lowerExtension(path);
  if (ext == "mkv") return {"-c:v", "ffv1", "-level", "3"};
  if (ext == "mp4" || ext == "mov" || ext == "m4v")
    return {"-c:v",     "libx264", "-crf", "16",
            "-pix_fmt", "yuv420p", "-vf",  "pad=ceil(iw/2)*2:ceil(ih/2)*2"};
  return {};
}

} // namespace

VideoWriter::VideoWriter(const std::string &path, int width, int height, const std::string &rate,
                         const std::string &codec, bool overwrite)
    : path(path), width(width), height(height) {
  std::vector<std::string> argv = {ffmpegProgram("ffmpeg"),
                                   "-v",
                                   "error",
                                   "-nostdin",
                                   overwrite ? "-y" : "-n",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "rgba64le",
                                   "-s",
                                   sizeText(width, height),
                                   "-framerate",
                                   rate,
                                   "-i",
                                   "pipe:0"};
  for (std::string &a : codecArguments(path, codec))
    argv.push_back(std::move(a));
  argv.push_back(fileUrl(path));
  encoder = std::make_unique<Child>(argv, true, false);
  buffer.resize(std::size_t(width) * std::size_t(height) * 4);
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::write(const Picture &picture) {
  const Picture p =
      convertAlpha(picture, picture.alpha == Alpha::Opaque ? Alpha::Opaque : Alpha::Straight);
  const std::size_t rowSamples = std::size_t(width) * 4;
  for (int r = 0; r < height; ++r) {
    const float *src = p.row(height - 1 - r);
    std::uint16_t *dst = buffer.data() + std::size_t(r) * rowSamples;
    for (std::size_t i = 0; i < rowSamples; ++i) {
      const float v = src[i];
      dst[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 65535 : std::uint16_t(std::lround(v * 65535.0));
    }
  }
  if (!encoder->writeAll(buffer.data(), buffer.size() * 2)) {
    encoder->closeInput();
    encoder->wait();
    const std::string why = encoder->errorText();
    throw Failure("ffmpeg stopped while writing " + path + (why.empty() ? "" : ": " + why));
  }
}

void VideoWriter::finish() {
  encoder->closeInput();
  const int code = encoder->wait();
  if (code != 0) {
    const std::string why = encoder->errorText();
    throw Failure("ffmpeg could not write " + path + (why.empty() ? "" : ": " + why));
  }
}

} // namespace zarvik::tool
