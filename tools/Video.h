// Video files through the ffmpeg program: decoded to, and encoded from,
// 16-bit RGBA frames on a pipe.
#pragma once

#include <memory>
#include <string>

#include "tools/Picture.h"
#include "tools/Process.h"

namespace zarvik::tool {

struct VideoInfo {
  int width = 0;
  int height = 0;
  int frames = 0;
  std::string rate; // as ffprobe gives it, e.g. "24/1"
};

// Width, height, frame count and rate of the first video stream.
VideoInfo probeVideo(const std::string &path);

class VideoReader {
public:
  explicit VideoReader(const std::string &path);
  const VideoInfo &info() const { return videoInfo; }
  // The next frame in decoding order; throws Failure at the end of the stream.
  Picture next();
  int position() const { return decoded; }

private:
  std::string path;
  VideoInfo videoInfo;
  std::unique_ptr<Child> decoder;
  std::vector<std::uint16_t> buffer;
  int decoded = 0;
};

class VideoWriter {
public:
  // codec empty: chosen from the extension (lossless FFV1 for .mkv, H.264
  // for .mp4, .mov and .m4v, ffmpeg's choice otherwise).
  VideoWriter(const std::string &path, int width, int height, const std::string &rate,
              const std::string &codec, bool overwrite);
  ~VideoWriter();
  void write(const Picture &picture);
  // Closes the pipe and waits for ffmpeg; throws Failure if it failed.
  void finish();

private:
  std::string path;
  int width, height;
  std::unique_ptr<Child> encoder;
  std::vector<std::uint16_t> buffer;
};

// The full path of a program that ffmpeg ships ("ffmpeg", "ffprobe"); throws
// Failure when it is not installed.
std::string ffmpegProgram(const std::string &name);

} // namespace zarvik::tool
