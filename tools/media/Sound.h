// The sound streams of a video file, copied with their timestamps into an
// output's muxer and cut to the rendered stretch of the source; re-encoded
// only where the container cannot hold the codec.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/media/Libav.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

struct ParametersFreer {
  void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); }
};
struct TagsFreer {
  void operator()(AVDictionary *d) const { av_dict_free(&d); }
};

struct SoundParameters {
  std::unique_ptr<AVCodecParameters, ParametersFreer> codec;
  AVRational timeBase{1, 1};
  std::unique_ptr<AVDictionary, TagsFreer> tags;
  int disposition = 0;
  std::int64_t start = AV_NOPTS_VALUE; // in timeBase

  explicit SoundParameters(const AVStream &stream);
};

class SoundCopy {
public:
  // Adds one output stream for each sound stream (before the header is
  // written). The sound from start to end (seconds of the source) is kept
  // and moved `shift` seconds earlier. Throws Failure naming a stream that
  // cannot be read or sought.
  SoundCopy(const std::string &from, const std::vector<AudioStream> &streams, double start,
            double end, double shift, AVFormatContext &output);
  // The same for the sound of a live stream, taken as it arrives; `name`
  // says what the stream is called in messages.
  SoundCopy(std::shared_ptr<SoundQueue> queue, const std::string &name, double start, double end,
            double shift, AVFormatContext &output);
  // Changes the stretch kept, before the rest of the sound is written.
  void cut(double start, double end, double shift);
  ~SoundCopy();
  SoundCopy(const SoundCopy &) = delete;
  SoundCopy &operator=(const SoundCopy &) = delete;
  // Writes the sound that starts before `seconds` of the output.
  void writeUntil(double seconds);
  // The rest of the stretch, with re-encoders drained; a live stream is
  // read on for the sound that comes after the last frame rendered.
  void finish();
  // "sound stream 1 (pcm_s16le) re-encoded as AAC: .mp4 cannot hold it".
  const std::vector<std::string> &notes() const { return notices; }

private:
  struct Track;
  std::string from;
  AVFormatContext &output;
  InputFile input;                  // a file read for its sound
  std::shared_ptr<SoundQueue> live; // or a live stream's
  std::vector<std::unique_ptr<SoundParameters>> fileStreams;
  std::vector<std::unique_ptr<Track>> tracks;
  PacketPtr pending = newPacket();
  bool havePending = false, ended = false, finishing = false;
  double start, end, shift;
  std::vector<std::string> notices;
  void addTrack(const AudioStream &stream, const SoundParameters &parameters);
  Track *trackOf(int inputIndex);
  bool readPending();
  void take(Track &track, AVPacket &packet);
  void emit(Track &track, AVPacket &packet);
  std::string streamName(const Track &track) const;
};

} // namespace zarvik::tool
