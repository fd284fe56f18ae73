// Where frames come from and where they go: the built-in clip, image
// sequences and video files.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/media/Picture.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

struct ClipInfo {
  int width = 0;
  int height = 0;
  int first = 0; // frame numbers, which are also the host's times
  int last = 0;
  std::string rate;        // frames per second, empty when the source has none
  int bits = 8;            // bits per sample of the source, as decoded
  int heldBits = 0;        // what the source holds where the decoder gives more; 0: bits
  bool alpha = false;      // the source may carry alpha
  bool fullChroma = false; // a video source with chroma at every pixel
  bool chromaRows = false; // a video source with chroma on every row (4:2:2 as well)
  FieldOrder fields = FieldOrder::Unknown;
  HdrMetadata hdr;
  // A video source: how its colour is read, and the tags an output says
  // (its own, or --input-colour's), the sound an output takes from it, its
  // frame times and display rotation, and how much of it can be read.
  std::optional<ColourTags> colour;
  ColourTags writtenColour;
  bool replicatedChroma = false; // read for a video encoder that subsamples chroma
  std::string video;
  std::vector<AudioStream> audio;
  Extras extras; // its subtitles, chapters, timecode and other streams
  Timing timing; // empty: frame i starts at i / rate
  int rotation = 0;
  std::vector<double> displayMatrix;
  // A live stream: its frames' timestamps and durations as they come (last
  // is open).
  bool live = false;
  std::function<std::int64_t(int)> liveTimestamp, liveDuration;
  std::shared_ptr<SoundQueue> liveSound; // its sound as it comes; none when not kept
  int declared = 0;                      // frames the file says it has, when more than can be read
  std::string damage;                    // why the frames after `last` cannot be read
  std::vector<std::string> notes;        // said once, before rendering
  // Marked when the frames read hold limited-range codes beyond white or
  // black; none for sources that cannot.
  std::shared_ptr<const BeyondWhite> beyond;
};

class ClipReader {
public:
  virtual ~ClipReader() = default;
  virtual const ClipInfo &info() const = 0;
  // True: frames may be read in any order, also from several threads at
  // once. False: one thread reads, and each read must ask for a later frame
  // than the one before (frames in between are skipped).
  virtual bool seekable() const = 0;
  virtual Picture read(int frame) = 0;
  // The same read, with the costly part (conversion) left to the returned
  // function, which may run later on another thread. Same ordering rules.
  virtual std::function<Picture()> readDeferred(int frame);
  // For a clip without alpha (read as opaque), the same read converted
  // straight into the rows the given function makes for the frame's size;
  // empty, and nothing read, where the reader has no such path.
  virtual std::function<void(const RowsFor &)> readDeferredInto(int /*frame*/) { return {}; }
  // The files read, which the output must never replace.
  virtual std::vector<std::string> files() const = 0;
  // Thread time spent in each stage of reading so far ("decode", "convert").
  virtual std::vector<std::pair<std::string, double>> stageSeconds() const { return {}; }
  // What was read in place of frames that could not be decoded (decoding
  // through damage); empty when none.
  virtual std::string damageNote() const { return ""; }
};

// A stream read once, a stretch at a time: the frames of the stretch are
// held until release() says which are no longer needed.
class LiveClip : public ClipReader {
public:
  // Reads until frame `last` is held; false when the stream ends before it.
  virtual bool fill(int last) = 0;
  // Frames before `first` are no longer needed.
  virtual void release(int first) = 0;
  // Frames read so far.
  virtual int count() const = 0;
};

class ClipWriter {
public:
  virtual ~ClipWriter() = default;
  virtual void write(int frame, const Picture &picture) = 0;
  virtual void finish() = 0;
  // False when frames may be written in any order and from several threads.
  virtual bool ordered() const { return true; }
  // The frame is whole in the output from an earlier run (--skip-existing)
  // and is not to be rendered.
  virtual bool kept(int) const { return false; }
  // What a failure leaves behind, e.g. "3 of 10 frames written"; empty when
  // it leaves nothing.
  virtual std::string progressNote() const { return ""; }
  // After a failure: leaves what was written in a state a later render can
  // continue.
  virtual void abandon() {}
  // After the input failed: keeps the frames written so far (from the first
  // on, without a gap) as a finished output; by default as abandon() does.
  virtual void keepWritten() { abandon(); }
  // What the output cannot keep of the source, or does to it, said before
  // rendering.
  virtual std::vector<std::string> notes() const { return notices; }
  void note(std::string text) { notices.push_back(std::move(text)); }
  // What shows only as frames are written, said once after them; empty when
  // nothing: here the text given when the source's frames held codes beyond
  // white or black, which this output clips.
  virtual std::string writtenNote() const {
    return clipping && clipping->seen.load() ? clippingText : "";
  }
  void noteClipping(std::shared_ptr<const BeyondWhite> watch, std::string text) {
    clipping = std::move(watch);
    clippingText = std::move(text);
  }
  // Thread time spent in each stage of writing so far ("convert", "encode").
  virtual std::vector<std::pair<std::string, double>> stageSeconds() const { return {}; }

private:
  std::vector<std::string> notices;
  std::shared_ptr<const BeyondWhite> clipping;
  std::string clippingText;
};

// Frames per second of a rate such as "24" or "30000/1001"; 0 when invalid.
double frameRate(const std::string &rate);

// What to read: a file, a sequence pattern, standard input ("-"), or the
// built-in clip.
struct InputDescription {
  std::string path;                           // empty: the built-in clip
  int width = 640, height = 360, length = 48; // the built-in clip
  long long maxPixels = 1ll << 26;            // largest image accepted
  std::string colour;         // how untagged video is read, e.g. "bt709"; empty: BT.601
  bool sound = true;          // keep a stream's sound as it comes
  bool throughDamage = false; // decode past damage (see VideoReader::decodeThrough)
  bool yuvOutput = false;     // frames go to a video encoder that stores Y'CbCr
};

// The reader for the input described; throws Failure.
std::unique_ptr<ClipReader> openInput(const InputDescription &input);

// A sequence pattern ("%04d", "#") in the file name.
bool hasDirective(const std::string &text);

// "SOURCE is shown turned N degrees clockwise".
std::string rotationNote(const std::string &path, int degrees);

// "SOURCE holds codes above white or below black, which OUTPUT clips (HOW)".
std::string clippingNote(const std::string &source, const std::string &output,
                         const std::string &how);

// What a video output asks of its encoder.
struct Encoding {
  std::string codec;
  std::string pixFmt;             // empty: chosen
  std::optional<int> crf;         // quality
  std::vector<std::string> extra; // more encoder options, one per word
};

struct OutputPlan {
  std::string target;
  int width = 0, height = 0;
  int first = 0, last = 0;
  std::string rate;
  ClipInfo source;
  // The frame numbered --start-number: the first of the whole range, also
  // when this run renders one chunk of it.
  std::optional<int> numberedFrom;
  Encoding encoding;
  bool sound = true;  // the source's sound goes along
  bool quiet = false; // the libraries say nothing
};

// The stretch of the source's sound that an output of plan carries, in
// seconds of the source, and how much earlier it moves; none without sound.
struct SoundWindow {
  double start = 0, end = 0, shift = 0;
};
std::optional<SoundWindow> soundWindow(const OutputPlan &plan);

// What a video output of plan carries of its source besides the picture and
// sound: subtitles, chapters and tags cut to its frames, as the sound is,
// and the timecode of its first frame.
Carried carriedFor(const OutputPlan &plan);

// An image sequence: each frame under its pattern's name.
struct SequenceOutput {
  std::string pattern;
  int offset = 0;            // added to frame numbers in file names
  int depth = 8;             // PNG bits per sample
  int first = 0;             // the first frame of the range
  std::vector<int> keep;     // frames whole from an earlier run, sorted; not written
  bool resumable = false;    // a later run fills gaps, so a failure removes nothing
  int total = 0;             // frames to write
  int rotation = 0;          // degrees clockwise the frames are turned
  bool keepExisting = false; // a file found while writing fails the run
};
std::unique_ptr<ClipWriter> sequenceWriter(SequenceOutput output);

// A video file (or standard output, "-") for plan.
std::unique_ptr<ClipWriter> videoWriter(const std::string &path, const OutputPlan &plan);

// The largest frame number of a stream whose end is not known yet.
inline constexpr int openEnd = 1 << 28;

} // namespace zarvik::tool
