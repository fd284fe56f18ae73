// Video files through the ffmpeg program: decoded to, and encoded from, raw
// RGB(A) frames on a pipe, with the stream's own colour conversion.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/Colour.h"
#include "tools/Picture.h"
#include "tools/Process.h"

namespace zarvik::tool {

struct AudioStream {
  std::string codec; // ffprobe's codec_name
};

struct VideoInfo {
  int width = 0;
  int height = 0;
  int frames = 0;
  std::string rate;   // as ffprobe gives it, e.g. "24/1"; empty when unknown
  std::string pixFmt; // the decoder's pixel format
  int bits = 8;
  bool alpha = false;
  ColourTags colour;
  std::vector<AudioStream> audio;
};

// The first video stream (frames counted from the packets, without decoding)
// and the audio streams.
VideoInfo probeVideo(const std::string &path);

class VideoReader {
public:
  // info from probeVideo(path); bits: 8 or 16 per sample on the pipe.
  VideoReader(const std::string &path, VideoInfo info, int bits);
  const VideoInfo &info() const { return videoInfo; }
  // The next frame in decoding order; throws Failure at the end of the stream.
  Picture next();
  // The next frame as ffmpeg wrote it, for convert() on another thread.
  std::shared_ptr<std::vector<unsigned char>> nextRaw();
  Picture convert(const std::vector<unsigned char> &raw) const;
  // Passes over the next frame without converting it.
  void skip();
  int position() const { return decoded; }
  ~VideoReader();

private:
  using Raw = std::shared_ptr<std::vector<unsigned char>>;
  std::string path;
  VideoInfo videoInfo;
  int bits;
  std::size_t frameBytes = 0;
  std::unique_ptr<Child> decoder;
  int decoded = 0;
  // A thread keeps reading a few frames ahead, so that ffmpeg decodes
  // while the frames before are rendered.
  std::thread pump;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Raw> ready;
  bool ended = false, stopping = false;
  void run();
  Raw readFrame();
};

// What a video output is made from, besides the rendered frames.
struct VideoTarget {
  std::string path;
  int width = 0, height = 0;
  std::string rate;
  std::string codec;  // empty: chosen from the extension
  std::string pixFmt; // empty: matches the source
  std::optional<int> crf;
  std::vector<std::string> extra; // passed to ffmpeg before the output name
  bool overwrite = false;
  // The source: its depth and colour, and where the audio comes from.
  int sourceBits = 8;
  bool alpha = false; // the frames may carry alpha
  std::optional<ColourTags> colour;
  std::string audioFrom; // a video file whose audio is copied; empty: none
  std::vector<AudioStream> audio;
  double audioStart = 0, audioDuration = 0; // seconds of the source
};

class VideoWriter {
public:
  // Checks the target (codec and size) before anything is rendered; the
  // encoder starts with the first frame. The video is written under a
  // temporary name beside the target and renamed by finish(); otherwise the
  // temporary file is removed.
  explicit VideoWriter(VideoTarget target);
  ~VideoWriter();
  // The frame as the encoder takes it; safe to call from several threads.
  std::vector<unsigned char> pack(const Picture &picture) const;
  // The next frame, packed.
  void write(const std::vector<unsigned char> &packed);
  // Closes the pipe, waits for ffmpeg and renames; throws Failure if it failed.
  void finish();

private:
  VideoTarget target;
  std::string temporary;
  bool lossless = false;
  std::string pipeFormat;
  std::unique_ptr<Child> encoder;
  std::vector<std::string> arguments() const;
};

// The full path of a program that ffmpeg ships ("ffmpeg", "ffprobe"); throws
// Failure when it is not installed.
std::string ffmpegProgram(const std::string &name);
// The lower-case extension of a file name, without the dot.
std::string lowerExtension(const std::string &path);

} // namespace zarvik::tool
