// The subtitle streams of a video file, copied with their timestamps into an
// output's muxer and cut to the rendered stretch of the source, as the sound
// is: text converted where the container takes another text codec, pictures
// copied where it takes them. Attachments (the fonts that styled text
// names) go along into a container that holds them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/media/Extras.h"
#include "tools/media/Libav.h"

namespace zarvik::tool {

// What becomes of one stream in an output: copied, converted to `codec`, or
// left out for `reason`.
struct StreamFate {
  enum Kind { Copied, Converted, LeftOut } kind = LeftOut;
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::string reason;
};
StreamFate fateOf(const SideStream &stream, const AVOutputFormat &format);

// "subtitle stream 2 (subrip, eng) of in.mkv".
std::string sideStreamName(const SideStream &stream, const std::string &from);

class SubtitleCopy {
public:
  // Adds one output stream for each of `streams` that the output holds
  // (before its header is written), read from `input`, the open source. The
  // cues from start to end (seconds of the source) are kept, cut to it and
  // moved `shift` seconds earlier.
  SubtitleCopy(InputFile input, const std::string &from, const std::vector<SideStream> &streams,
               double start, double end, double shift, AVFormatContext &output);
  ~SubtitleCopy();
  SubtitleCopy(const SubtitleCopy &) = delete;
  SubtitleCopy &operator=(const SubtitleCopy &) = delete;
  // Writes the cues that start before `seconds` of the output.
  void writeUntil(double seconds);
  // The rest of the stretch.
  void finish() { writeUntil(1e300); }

private:
  struct Track;
  std::string from;
  AVFormatContext &output;
  InputFile input;
  std::vector<std::unique_ptr<Track>> tracks;
  PacketPtr pending = newPacket();
  bool havePending = false, ended = false;
  double shift;
  Track *trackOf(int inputIndex);
  bool readPending();
  void take(Track &track, AVPacket &packet);
};

} // namespace zarvik::tool
