// Video files through FFmpeg's libraries, in this process: probed without
// decoding, decoded with seeking to the keyframe before a wanted frame,
// converted to and from the tool's pictures with the stream's own colour,
// and encoded and muxed with the source's timestamps and sound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/media/Beyond.h"
#include "tools/media/Colour.h"
#include "tools/media/Extras.h"
#include "tools/media/Picture.h"

struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace zarvik::tool {

// False in a build without FFmpeg's libraries.
bool videoAvailable();
// Throws Failure: "video is not available in this build".
[[noreturn]] void refuseVideo();

struct AudioStream {
  int index = -1;       // in the container
  std::string codec;    // the library's codec name, e.g. "aac"
  std::string language; // the stream's language tag, empty when none
};

// How a source's frames are scanned: whole, or as two fields, the top or
// the bottom one shown first.
enum class FieldOrder { Unknown, Progressive, TopFirst, BottomFirst };

// HDR10's static metadata: the mastering display's primaries (red, green,
// blue) and white point as CIE 1931 x and y, and its luminance range in
// cd/m2, each an exact fraction; and the content's light levels in cd/m2.
struct Fraction {
  int num = 0, den = 1;
};
struct HdrMetadata {
  bool hasPrimaries = false, hasLuminance = false, hasLight = false;
  Fraction primaries[3][2], white[2];
  Fraction minLuminance, maxLuminance;
  unsigned maxContent = 0, maxAverage = 0;
  bool any() const { return hasPrimaries || hasLuminance || hasLight; }
};

// Frame times: frame i starts at pts[i] * num / den seconds and ends where
// frame i + 1 starts; pts has one entry more than there are frames (the end
// of the last frame). Empty: frame i starts at i / rate.
struct Timing {
  int num = 1, den = 24;
  std::vector<std::int64_t> pts;

  double seconds(std::int64_t t) const { return double(t) * num / den; }
};

struct VideoInfo {
  int width = 0;
  int height = 0;
  int frames = 0;     // frames that can be read
  int declared = 0;   // frames the container says it holds; 0 when it does not say
  std::string damage; // why reading stopped before the declared end; empty: whole
  std::string rate;   // average frames per second, e.g. "24/1"; empty when unknown
  std::string pixFmt; // the decoder's pixel format
  int bits = 8;       // the decoder's bits per sample
  int heldBits = 0;   // what the stream itself holds, where less; 0: as bits
  bool alpha = false;
  bool fullChroma = false; // chroma at every pixel (4:4:4 or RGB)
  bool chromaRows = false; // chroma on every row (4:2:2, 4:4:4 or RGB)
  ColourTags colour;
  FieldOrder fields = FieldOrder::Unknown;
  HdrMetadata hdr;
  int rotation = 0; // degrees clockwise that the display turns the picture: 0, 90, 180, 270
  std::vector<double> displayMatrix; // the stream's own 3x3 matrix, empty when none
  std::vector<AudioStream> audio;
  Extras extras; // subtitles, chapters, timecode and the other streams
  Timing timing;
  bool stamped = false;       // the packets carry timestamps, so frames can be sought
  bool live = false;          // a stream read once: frames and times known as they come
  std::vector<int> keyframes; // frames where decoding may start, ascending
  double seconds() const;     // duration of the readable frames
};

// The first video stream of path: frames counted and timed from its packets,
// without decoding, and its sound streams. Throws Failure naming the file.
VideoInfo probeVideo(const std::string &path);

// A decoded frame, converted later (and on any thread) by convert().
struct VideoFrame;

// A sound stream's parameters, time base, tags and start, as its output
// stream is made from them.
struct SoundParameters;

// The sound of a stream read once: its packets are taken from the demuxer
// that feeds the video as they arrive, and held until the output writes
// them. Safe to use from several threads.
class SoundQueue {
public:
  // The streams of the open file that are kept.
  SoundQueue(const AVFormatContext &file, std::vector<AudioStream> streams);
  ~SoundQueue();
  SoundQueue(const SoundQueue &) = delete;
  SoundQueue &operator=(const SoundQueue &) = delete;
  const std::vector<AudioStream> &streams() const { return kept; }
  const SoundParameters &parameters(int index) const;
  // Keeps the packet (moving its data out) when its stream is kept; false
  // when not.
  bool offer(AVPacket &packet);
  // A range that starts at `frame`: the sound well before that frame is not
  // kept, as frameAt() says where the frames are.
  void wantFrom(int frame);
  // Frame `frame` of the stream starts at `seconds` (of the source).
  void frameAt(int frame, double seconds);
  // How to read on in the stream once its last frame has been rendered, for
  // the sound that comes after it: one packet at a time, false at the end
  // or at a picture later than the seconds given.
  void readOnWith(std::function<bool(double)> more);
  bool readOn(double seconds);
  // The stream has ended: no packet comes after those held.
  void end();
  // Moves the earliest packet held into `packet`; false when none is held.
  bool take(AVPacket &packet);
  // end() was called and nothing is held any more.
  bool ended() const;
  // The output takes no sound: what is held goes, and nothing more is kept.
  void stop();

private:
  struct State;
  std::vector<AudioStream> kept;
  std::unique_ptr<State> state;
};

class VideoReader {
public:
  // A live stream ("-"), described from its header; `given` says how to read
  // untagged colour. Frames come in order only.
  // With keepSound, its sound streams are kept for the output as they come
  // (sound()).
  VideoReader(const std::string &path, const std::optional<ColourTags> &given, bool replicate,
              bool keepSound);
  // info from probeVideo(path); colour: how to read its YUV. Subsampled
  // chroma is interpolated (as a still picture wants it), or replicated, so
  // that an encoder that picks the same samples gives back the source's
  // chroma for an unchanged picture.
  VideoReader(const std::string &path, VideoInfo info, ColourTags colour, bool replicate = false);
  ~VideoReader();
  VideoReader(const VideoReader &) = delete;
  VideoReader &operator=(const VideoReader &) = delete;
  const VideoInfo &info() const { return videoInfo; }
  // Makes frame the next one that decode() gives: a later frame past a
  // keyframe, or any earlier one, is reached by seeking to the keyframe
  // before it; a frame shortly ahead by decoding the frames in between.
  void seek(int frame);
  // The next frame, in presentation order; throws Failure at the end or on a
  // frame that cannot be decoded.
  std::shared_ptr<VideoFrame> decode();
  // The same, with nothing at the end of the stream.
  std::shared_ptr<VideoFrame> tryDecode();
  // Decodes through damage, as ffmpeg does: a packet the decoder refuses is
  // passed over, and a frame it does not give is the frame before it (the
  // one after, before the first). Otherwise damage throws.
  void decodeThrough(bool on) { throughDamage = on; }
  // The frames given in place of ones that could not be decoded.
  struct Damage {
    int count = 0, first = -1, last = -1;
  };
  Damage damage() const { return damaged; }
  Picture convert(const VideoFrame &frame) const;
  // The same conversion into rows that rows(width, height) gives for the
  // frame's size; alpha (straight) where the frame has it, else 1.
  void convertInto(const VideoFrame &frame, const RowsFor &rows) const;
  Picture next() { return convert(*decode()); }
  // The frame that decode() gives next.
  int position() const { return wanted; }
  // The sound of a live stream, kept as it is read; none when not kept.
  const std::shared_ptr<SoundQueue> &sound() const { return soundQueue; }
  // Marked when a limited-range frame converted holds codes beyond white or
  // black.
  const std::shared_ptr<BeyondWhite> &codesBeyond() const { return beyond; }
  // Thread time in decode() and convert() so far.
  double decodeSeconds() const { return double(decodeNs.load()) * 1e-9; }
  double convertSeconds() const { return double(convertNs.load()) * 1e-9; }

private:
  struct State;
  std::string path;
  VideoInfo videoInfo;
  ColourTags colour;
  bool replicate;
  std::unique_ptr<State> state;
  std::shared_ptr<SoundQueue> soundQueue;
  std::shared_ptr<BeyondWhite> beyond = std::make_shared<BeyondWhite>();
  int wanted = 0;
  bool throughDamage = false;
  Damage damaged;
  void noteDamage(int frame);
  std::shared_ptr<VideoFrame> standIn(const std::shared_ptr<VideoFrame> &after);
  std::int64_t followingTime(AVFrame &frame);
  bool readSoundOn(double seconds);
  mutable std::atomic<std::int64_t> decodeNs{0}, convertNs{0};
};

// A decoded frame's timestamp, in the time base of its stream's timing.
std::int64_t timestampOf(const VideoFrame &frame);
// A decoded frame's duration in the same time base; 0 when it does not say.
std::int64_t durationOf(const VideoFrame &frame);
// A frame for the encoder carries this timestamp and duration (a live
// source's own).
void setTimestamp(VideoFrame &frame, std::int64_t pts, std::int64_t duration);

// What a video output is made from, besides the rendered frames.
struct VideoTarget {
  std::string path; // "-": Matroska on standard output
  int width = 0, height = 0;
  std::string rate;   // average frames per second, e.g. "24"
  std::string codec;  // empty: chosen from the extension and the source
  std::string pixFmt; // empty: matches the source
  std::optional<int> crf;
  std::vector<std::string> extra; // encoder options "-name value", "-metadata k=v"
  // The source: its depth, alpha, colour and display matrix.
  int sourceBits = 8;
  int heldBits = 0; // what the source holds where the decoder gives more; 0: sourceBits
  bool alpha = false;
  bool fullChroma = false; // chroma at every pixel: ProRes keeps it as 4444
  bool chromaRows = false; // chroma on every row, as 4:2:2 has it
  // Interlaced at the source's height, which a scaled output does not keep.
  FieldOrder fields = FieldOrder::Unknown;
  int sourceHeight = 0;
  HdrMetadata hdr;
  std::optional<ColourTags> colour;  // how to convert; none: BT.709 limited range
  std::optional<ColourTags> written; // the tags written, empty ones left out; none: colour's
  bool pickChroma = false;           // the source's chroma was replicated: pick, do not filter
  std::vector<double> displayMatrix;
  // Output frame i starts at timing.pts[i]; no pts: each frame carries its
  // own (a live source's).
  Timing timing;
  // The video file whose sound is copied, and the stretch of it, in
  // seconds of the source, moved audioShift seconds earlier (as the
  // frames are); empty: no sound.
  std::string audioFrom;
  // A live source: its sound, taken as the stream is read, in place of a
  // file; the stretch is given by cutSound().
  std::shared_ptr<SoundQueue> liveSound;
  std::vector<AudioStream> audio;
  double audioStart = 0, audioEnd = 0, audioShift = 0;
  Carried carried; // subtitles, chapters, tags and timecode
  bool quiet = false;
};

class VideoWriter {
public:
  // Checks the target (codec, pixel format and size) before anything is
  // rendered; the file is opened with the first frame, under a temporary
  // name beside the target, and renamed by finish(); otherwise removed.
  explicit VideoWriter(VideoTarget target);
  ~VideoWriter();
  VideoWriter(const VideoWriter &) = delete;
  VideoWriter &operator=(const VideoWriter &) = delete;
  // The picture as the encoder takes it; safe to call from several threads.
  std::shared_ptr<VideoFrame> pack(const Picture &picture) const;
  // Output frame `index` (0 for the first), in order.
  void write(int index, const std::shared_ptr<VideoFrame> &frame);
  // The stretch of a live source's sound that is kept, in seconds of the
  // source, moved `shift` seconds earlier: before the first frame, and
  // again before finish() once the end is known.
  void cutSound(double start, double end, double shift);
  // Drains the encoder, writes the rest of the sound and the trailer, and
  // renames; throws Failure.
  void finish();
  // What the output keeps and what it cannot (alpha, depth), for a note.
  const std::vector<std::string> &notes() const { return notices; }
  // Whether the output stores limited-range Y'CbCr, which keeps codes above
  // white and below black; otherwise what it is, for a note ("ffv1 gbrp10le,
  // RGB").
  bool keepsBeyondWhite() const;
  std::string storedAs() const;
  // Thread time in pack() and in encoding and muxing so far.
  double packSeconds() const { return double(packNs.load()) * 1e-9; }
  double encodeSeconds() const { return double(encodeNs.load()) * 1e-9; }

private:
  struct State;
  VideoTarget target;
  std::unique_ptr<State> state;
  std::vector<std::string> notices;
  mutable std::atomic<std::int64_t> packNs{0}, encodeNs{0};
  // Set by the first failure of open(), write() or finish(): from then on
  // the library's context is left alone and each call throws it again.
  std::exception_ptr failed;
  struct Muxer;
  void openEncoder();
  void openMuxer(Muxer &muxer, const std::string &name, bool sound) const;
  void tryOutput() const;
  void open();
  void encode(int index, const std::shared_ptr<VideoFrame> &frame);
  void close();
  void drain(bool flushing);
  void writePacket(AVPacket &packet);
};

// Adds the time since it was made to a counter of nanoseconds when it goes.
class StageTimer {
public:
  explicit StageTimer(std::atomic<std::int64_t> &total) : total(total) {}
  ~StageTimer() {
    total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                 .count();
  }
  StageTimer(const StageTimer &) = delete;
  StageTimer &operator=(const StageTimer &) = delete;

private:
  std::atomic<std::int64_t> &total;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// "the source is interlaced (top field first), but OUTPUT is written
// progressive: WHY"; empty for a source that is not interlaced.
std::string progressiveNote(FieldOrder source, const std::string &output, const std::string &why);

// The lower-case extension of a file name, without the dot.
std::string lowerExtension(const std::string &path);

} // namespace zarvik::tool
