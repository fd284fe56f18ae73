/*
 * Opens the clips to be rendered and writes the results. openInput picks a reader for a synthetic
 * clip, image files, a video file or a stream on standard input; its ClipInfo travels in the
 * OutputPlan to the writers, where the output's frame times, sound window and carried extras are
 * derived from it. Both writers accept frames from several threads in any order: image files are
 * finished independently, while video frames wait until all before them are encoded. A live stream
 * has to be filled up to a frame before that frame is read, and its reader also answers the
 * writer's questions about frame times.
 */
#include "tools/media/Clip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "tools/media/FirstFailure.h"
#include "tools/media/ImageFiles.h"
#include "tools/media/Partial.h"
#include "tools/media/Sequence.h"
#include "tools/media/Synthetic.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

class SyntheticReader : public ClipReader {
public:
  explicit SyntheticReader(const InputDescription &o) : clip{o.width, o.height, o.length} {
    clipInfo.width = o.width;
    clipInfo.height = o.height;
    // The last frame is inclusive: a length of 48 ends at frame 47.
    clipInfo.last = o.length - 1;
    clipInfo.bits = 16; // computed in float
  }
  const ClipInfo &info() const override { return clipInfo; }
  bool seekable() const override { return true; }
  Picture read(int frame) override { return clip.frame(frame); }
  std::vector<std::string> files() const override { return {}; }

private:
  SyntheticClip clip;
  ClipInfo clipInfo;
};

// Reads numbered image files, or a single one. The constructor settles extension, presence, gaps
// and size up front, so afterwards the range from first to last can be walked without looking at
// the folder again.
class SequenceReader : public ClipReader {
public:
  SequenceReader(const std::string &text, long long maxPixels)
      : pattern(parsePattern(text)), maxPixels(maxPixels) {
    fileKind(text); // refuses other extensions before any file is read
    const std::vector<int> frames = findFrames(pattern);
    if (frames.empty())
      throw Failure(pattern.numbered ? "no files match the pattern " + text
                                     : "cannot read input " + text + ": no such file");
    // With frames 1, 2 and 4 on disk, 4 is not 2 + 1, so frame 3 is named as missing. The loops
    // over first to last elsewhere in the class rely on there being no gap.
    for (std::size_t i = 1; i < frames.size(); ++i)
      if (frames[i] != frames[i - 1] + 1)
        throw Failure("frame " + pattern.name(frames[i - 1] + 1) + " is missing from the sequence");
    clipInfo.first = frames.front();
    clipInfo.last = frames.back();
    checkSizes();
  }
  const ClipInfo &info() const override { return clipInfo; }
  bool seekable() const override { return true; }
  Picture read(int frame) override {
    Picture p =
        failingAs(ExitCode::InputUnreadable, [&] { return readImage(pattern.name(frame)); });
    // The size is compared again because the file may have been replaced since its header was
    // read, and the outputs are already laid out for the first frame's size.
    if (p.width != clipInfo.width || p.height != clipInfo.height)
      throw Failure(sizeMessage(frame, p.width, p.height), ExitCode::InputUnreadable);
    return p;
  }
  std::vector<std::string> files() const override {
    std::vector<std::string> out;
    for (int f = clipInfo.first; f <= clipInfo.last; ++f)
      out.push_back(pattern.name(f));
    return out;
  }

private:
  Pattern pattern;
  long long maxPixels;
  ClipInfo clipInfo;

  // Headers only, so that a frame of another size stops the run before any
  // output is written.
  void checkSizes() {
    for (int f = clipInfo.first; f <= clipInfo.last; ++f) {
      const ImageInfo i = readImageInfo(pattern.name(f));
      if (f == clipInfo.first) {
        // The pixel limit is tested on the first frame alone; the others must have the same size,
        // so they are within it too. Depth and alpha are likewise taken from the first frame.
        checkPixels(pattern.name(f), i.width, i.height, std::min(maxPixels, maxImagePixels));
        clipInfo.width = i.width;
        clipInfo.height = i.height;
        clipInfo.bits = i.bits;
        clipInfo.alpha = i.alpha;
      } else if (i.width != clipInfo.width || i.height != clipInfo.height) {
        throw Failure(sizeMessage(f, i.width, i.height));
      }
    }
  }
  std::string sizeMessage(int frame, int w, int h) const {
    return "frames differ in size: " + pattern.name(frame) + " is " + sizeText(w, h) + ", " +
           pattern.name(clipInfo.first) + " is " + sizeText(clipInfo.width, clipInfo.height);
  }
};

// What a video source tells its outputs: size, depth, colour (as read, and
// as written), rotation and sound; `name` as notes call it.
ClipInfo videoClip(const std::string &name, const std::string &path, const VideoInfo &v,
                   const InputDescription &o) {
  ClipInfo c;
  c.width = v.width;
  c.height = v.height;
  // The live reader replaces this with an open end, as its frame count is not known in advance.
  c.last = v.frames - 1;
  c.rate = v.rate;
  c.bits = v.bits;
  c.heldBits = v.heldBits;
  c.alpha = v.alpha;
  c.fullChroma = v.fullChroma;
  c.chromaRows = v.chromaRows;
  c.fields = v.fields;
  c.hdr = v.hdr;
  c.video = path;
  c.audio = v.audio;
  c.extras = v.extras;
  c.timing = v.timing;
  c.rotation = v.rotation;
  c.displayMatrix = v.displayMatrix;
  const std::optional<ColourTags> given = namedColour(o.colour);
  c.colour = untaggedAs(v.colour, given);
  // Colour is what the pixels are read as, writtenColour what the output is tagged with. Without a
  // colour given by the user the source's own tags go on unchanged, even when empty, so a guess
  // made for reading never turns into a tag.
  c.writtenColour = given ? *c.colour : v.colour;
  c.replicatedChroma = o.yuvOutput;
  if (isYuvFormat(v.pixFmt) && !v.colour.tagged() && !given)
    c.notes.push_back(name + " does not tag its colour; it is read as BT.601, limited range "
                             "(--input-colour says otherwise), and the output is left untagged "
                             "too");
  else if (isYuvFormat(v.pixFmt) && v.colour.matrix.empty() && !given)
    c.notes.push_back(name + " tags its range but not its colour matrix; it is read as BT.601 "
                             "(--input-colour says otherwise)");
  return c;
}

// "NAME: 3 frames could not be decoded (the first is frame 101, the last
// frame 130); each was rendered as the nearest frame before it that could".
std::string damageText(const std::string &name, const VideoReader::Damage &d) {
  if (d.count == 0) return "";
  const std::string frames = d.count == 1 ? "1 frame" : std::to_string(d.count) + " frames";
  const std::string where = d.count == 1 ? "frame " + std::to_string(d.first)
                                         : "the first is frame " + std::to_string(d.first) +
                                               ", the last frame " + std::to_string(d.last);
  return name + ": " + frames + " could not be decoded (" + where +
         "); each was rendered as the nearest frame before it that could";
}

std::vector<std::pair<std::string, double>> readingStages(const VideoReader &video) {
  return {{"decode", video.decodeSeconds()}, {"convert", video.convertSeconds()}};
}

// Reads a video file through one decoder. Each read first moves the decoder to the wanted frame,
// and the clip reports itself as not seekable, so callers should ask for frames in rising order.
class VideoClipReader : public ClipReader {
public:
  VideoClipReader(const std::string &path, const InputDescription &o, const VideoInfo &info)
      : path(path), video(path, info, untaggedAs(info.colour, namedColour(o.colour)), o.yuvOutput) {
    video.decodeThrough(o.throughDamage);
    const VideoInfo &v = video.info();
    clipInfo = videoClip(path, path, v, o);
    clipInfo.beyond = video.codesBeyond();
    // The declared frame count is passed on only for a damaged file; 0 stands for no difference to
    // report.
    clipInfo.declared = v.damage.empty() ? 0 : v.declared;
    clipInfo.damage = v.damage;
  }
  const ClipInfo &info() const override { return clipInfo; }
  bool seekable() const override { return false; }
  Picture read(int frame) override {
    return failingAs(ExitCode::InputUnreadable, [&] {
      video.seek(frame);
      return video.next();
    });
  }
  std::function<Picture()> readDeferred(int frame) override {
    // Decoding happens here, in the order of the calls; only the conversion is left to the
    // returned function, which may run later. That function shares ownership of the frame but
    // holds the reader by a plain pointer, so the reader must outlive it.
    std::shared_ptr<VideoFrame> decoded = failingAs(ExitCode::InputUnreadable, [&] {
      video.seek(frame);
      return video.decode();
    });
    return [this, decoded] { return video.convert(*decoded); };
  }
  std::function<void(const RowsFor &)> readDeferredInto(int frame) override {
    // A clip with alpha gets an empty function, and no frame is decoded for it. The caller has to
    // test the result before calling it and use read or readDeferred instead.
    if (clipInfo.alpha) return {};
    std::shared_ptr<VideoFrame> decoded = failingAs(ExitCode::InputUnreadable, [&] {
      video.seek(frame);
      return video.decode();
    });
    return [this, decoded](const RowsFor &rows) { video.convertInto(*decoded, rows); };
  }
  std::vector<std::string> files() const override { return {path}; }
  std::vector<std::pair<std::string, double>> stageSeconds() const override {
    return readingStages(video);
  }
  std::string damageNote() const override { return damageText(path, video.damage()); }

private:
  std::string path;
  VideoReader video;
  ClipInfo clipInfo;
};

// Seconds beyond any sound: the stretch of a stream's sound before its ends
// are known.
constexpr double openSound = 1e9;

// Reads a stream that cannot be rewound. fill decodes forward and stores the frames, read and
// readDeferredInto convert stored ones, and release drops those no longer needed. The mutex guards
// the stored frames and their times, because rendering and writing threads look them up while more
// frames come in.
class LiveClipReader : public LiveClip {
public:
  LiveClipReader(const std::string &path, const InputDescription &o)
      : path(path), video(path, namedColour(o.colour), o.yuvOutput, o.sound) {
    video.decodeThrough(o.throughDamage);
    const VideoInfo &v = video.info();
    checkPixels("standard input", v.width, v.height, std::min(o.maxPixels, maxImagePixels));
    clipInfo = videoClip("standard input", path, v, o);
    clipInfo.beyond = video.codesBeyond();
    // The stream's length is unknown, so the range is left open; fill returning false is what
    // tells the caller where it ends.
    clipInfo.last = openEnd;
    clipInfo.live = true;
    clipInfo.liveSound = video.sound();
    // The writer keeps copies of these two functions, and they point back at this reader, so it
    // has to live as long as the writer does. A frame not decoded yet answers with its own number
    // as timestamp and a duration of 0.
    clipInfo.liveTimestamp = [this](int frame) {
      std::lock_guard<std::mutex> lock(mutex);
      const auto it = times.find(frame);
      return it == times.end() ? std::int64_t(frame) : it->second.first;
    };
    clipInfo.liveDuration = [this](int frame) {
      std::lock_guard<std::mutex> lock(mutex);
      const auto it = times.find(frame);
      return it == times.end() ? std::int64_t(0) : it->second.second;
    };
  }
  const ClipInfo &info() const override { return clipInfo; }
  // Any frame still held can be read in any order, although the stream itself only moves forward.
  bool seekable() const override { return true; }
  // kept hands out a shared pointer under the lock and the conversion runs after it is released,
  // so a release of the frame in the meantime does not free it.
  Picture read(int frame) override { return video.convert(*kept(frame)); }
  std::function<void(const RowsFor &)> readDeferredInto(int frame) override {
    if (clipInfo.alpha) return {};
    std::shared_ptr<VideoFrame> f = kept(frame);
    return [this, f](const RowsFor &rows) { video.convertInto(*f, rows); };
  }
  std::vector<std::string> files() const override { return {}; }
  bool fill(int last) override {
    // The bound is inclusive: with 4 frames decoded, fill(9) decodes frames 4 to 9. This test and
    // count read the counter without the lock, so both belong to the thread that calls fill.
    while (decoded < last + 1) {
      // Decoding can wait for the stream, so it is done before the lock is taken; otherwise
      // threads converting held frames would be stopped as well.
      std::shared_ptr<VideoFrame> f =
          failingAs(ExitCode::InputUnreadable, [&] { return video.tryDecode(); });
      // At the end of the stream the frames decoded so far stay held and counted.
      if (!f) return false;
      std::lock_guard<std::mutex> lock(mutex);
      // Times are kept after release drops the frame itself: the writer asks for those of frame 0
      // and of its first frame with every frame it packs.
      times[decoded] = {timestampOf(*f), durationOf(*f)};
      if (clipInfo.liveSound)
        clipInfo.liveSound->frameAt(decoded, clipInfo.timing.seconds(timestampOf(*f)));
      held[decoded++] = std::move(f);
    }
    return true;
  }
  void release(int first) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The frame named stays: with 3 to 8 held, release(5) leaves 5 to 8.
    held.erase(held.begin(), held.lower_bound(first));
  }
  int count() const override { return decoded; }
  std::vector<std::pair<std::string, double>> stageSeconds() const override {
    return readingStages(video);
  }
  std::string damageNote() const override { return damageText("standard input", video.damage()); }

private:
  std::shared_ptr<VideoFrame> kept(int frame) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = held.find(frame);
    // Reached when a frame is read before fill has got to it or after release has dropped it.
    if (it == held.end())
      throw Failure("frame " + std::to_string(frame) + " of the stream was not kept");
    return it->second;
  }
  std::string path;
  VideoReader video;
  ClipInfo clipInfo;
  int decoded = 0;
  mutable std::mutex mutex;
  std::map<int, std::shared_ptr<VideoFrame>> held;
  std::map<int, std::pair<std::int64_t, std::int64_t>> times; // timestamp, duration
};

} // namespace

// Tells a frame pattern from a plain file name. A "#" counts only in the last part of the path, so
// "take#2/clip.mov" is a plain file, while a "%" counts anywhere unless doubled: "shot_%04d.png"
// is a pattern, "100%%.png" is not, because the second "%" is skipped together with the first.
bool hasDirective(const std::string &text) {
  const std::size_t slash = text.find_last_of('/');
  if (text.find('#', slash == std::string::npos ? 0 : slash) != std::string::npos) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

std::string rotationNote(const std::string &path, int degrees) {
  return path + " is shown turned " + std::to_string(degrees) + " degrees clockwise";
}

std::string clippingNote(const std::string &source, const std::string &output,
                         const std::string &how) {
  return source + " holds codes above white or below black, which " +
         (output == "-" ? std::string("standard output") : output) + " clips (" + how + ")";
}

namespace {

void requireReadable(const std::string &path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0)
    throw Failure("cannot read input " + path + ": " + std::strerror(errno));
  // A folder needs its own test, since it passes the check for read permission below.
  if (S_ISDIR(s.st_mode)) throw Failure("cannot read input " + path + ": it is a folder");
  if (::access(path.c_str(), R_OK) != 0)
    throw Failure("cannot read input " + path + ": " + std::strerror(errno));
}

} // namespace

// The fallback for readers that cannot split their work: the picture is read at once and merely
// handed over later. It is moved out, so the returned function, copies of it included, gives the
// picture a single time.
std::function<Picture()> ClipReader::readDeferred(int frame) {
  auto picture = std::make_shared<Picture>(read(frame));
  return [picture] { return std::move(*picture); };
}

// "30000/1001" gives about 29.97 and "24" gives 24; text that is no number, or a zero or negative
// part as in "24/0", gives 0, which callers must take as no rate.
double frameRate(const std::string &rate) {
  const std::size_t slash = rate.find('/');
  const double num = std::atof(rate.c_str());
  const double den = slash == std::string::npos ? 1.0 : std::atof(rate.c_str() + slash + 1);
  return num > 0 && den > 0 ? num / den : 0.0;
}

// The order of the tests matters. A pattern is recognised before any look at the disk, since no
// file bears that name, and "-" is taken as standard input before requireReadable would refuse it
// as a missing file.
std::unique_ptr<ClipReader> openInput(const InputDescription &o) {
  return failingAs(ExitCode::InputUnreadable, [&]() -> std::unique_ptr<ClipReader> {
    if (o.path.empty()) return std::make_unique<SyntheticReader>(o);
    if (hasDirective(o.path) || isImageFile(o.path)) {
      if (!hasDirective(o.path)) requireReadable(o.path);
      return std::make_unique<SequenceReader>(o.path, o.maxPixels);
    }
    if (!videoAvailable()) refuseVideo();
    if (o.path == "-") return std::make_unique<LiveClipReader>(o.path, o);
    // Tested before the probe, so that a missing file or a lack of permission is reported with the
    // system's own reason.
    requireReadable(o.path);
    VideoInfo info = probeVideo(o.path);
    checkPixels(o.path, info.width, info.height, std::min(o.maxPixels, maxImagePixels));
    // Frames are searched for a timecode only when the probe found none in the container.
    if (!info.extras.timecode) info.extras.timecode = decodedTimecode(o.path);
    return std::make_unique<VideoClipReader>(o.path, o, info);
  });
}

namespace {

// Each frame is written under a temporary name in its folder and renamed
// when complete, so a file with a frame's name is always a whole frame.
class SequenceWriter : public ClipWriter {
public:
  // keep: frames already whole from an earlier run (--skip-existing), which
  // is then free to leave gaps that a later run fills. keepExisting: files
  // are checked as they are written (a live source, whose frames are not
  // known before).
  SequenceWriter(Pattern pattern, int depth, int first, std::vector<int> keep, bool resumable,
                 int total, int rotation, bool keepExisting)
      : pattern(std::move(pattern)), depth(depth), first(first), keep(std::move(keep)),
        resumable(resumable), total(total), rotation(rotation), keepExisting(keepExisting) {}
  bool kept(int frame) const override {
    // A binary search, so keep has to be handed over in ascending order.
    return std::binary_search(keep.begin(), keep.end(), frame);
  }
  void write(int frame, const Picture &rendered) override {
    // The turned copy needs a name of its own so that it lives as long as the reference below;
    // without a rotation the rendered picture is used uncopied.
    const Picture turned = rotation ? rotateClockwise(rendered, rotation) : Picture();
    const Picture &picture = rotation ? turned : rendered;
    const fs::path name(pattern.name(frame));
    std::error_code exists;
    // The error_code form does not throw: a check that itself fails counts as no file there.
    if (keepExisting && fs::exists(name, exists))
      throw Failure("the output " + name.string() + " exists (use --overwrite to replace it)",
                    ExitCode::OutputExists);
    const fs::path temporary(partialName(name.string()));
    try {
      writeImage(temporary.string(), picture, depth);
    } catch (const Failure &e) {
      std::error_code error;
      fs::remove(temporary, error);
      std::string why = e.what();
      // The message speaks of the temporary file, which is gone by now, so the name the user knows
      // is put in its place.
      const std::size_t at = why.find(temporary.string());
      if (at != std::string::npos) why.replace(at, temporary.string().size(), name.string());
      throw Failure(why, e.code == ExitCode::Unwritable ? e.code : ExitCode::WriteFailed);
    }
    std::error_code error;
    fs::rename(temporary, name, error);
    if (error) {
      fs::remove(temporary, error);
      throw Failure("cannot write " + name.string() + ": " + error.message(),
                    writeFailureCode(error.value()));
    }
    // A frame is recorded only after its rename, so abandon deletes nothing but files this run has
    // completed.
    std::lock_guard<std::mutex> lock(mutex);
    done.insert(frame);
    ++written;
  }
  void finish() override {}
  bool ordered() const override { return false; }
  // Frames finish in any order: those after the first one missing go, so
  // that what is left is a run from the first frame that a later render
  // can continue.
  void abandon() override {
    if (resumable) return; // --skip-existing fills any gap
    std::lock_guard<std::mutex> lock(mutex);
    // With first at 1 and frames 1, 2, 4 and 5 done, next stops at 3, files 4 and 5 are removed
    // and written becomes 2.
    int next = first;
    while (done.count(next))
      ++next;
    for (auto it = done.lower_bound(next); it != done.end(); it = done.erase(it)) {
      std::error_code error;
      fs::remove(pattern.name(*it), error);
    }
    written = next - first;
  }
  std::string progressNote() const override {
    // An open-ended source makes total roughly openEnd, less the first frame's number, so half of
    // it serves as the dividing line instead of an exact comparison.
    if (total > openEnd / 2) return std::to_string(written.load()) + " frames written";
    return std::to_string(written.load()) + " of " + std::to_string(total) + " frames written";
  }

private:
  Pattern pattern;
  int depth;
  int first;
  std::vector<int> keep; // sorted
  bool resumable;
  int total; // frames to write
  int rotation;
  bool keepExisting;
  std::atomic<int> written{0};
  std::mutex mutex;
  std::set<int> done;
};

// Output frame times: the source's own, moved earlier by the time from the
// source's first frame to the first rendered one, or a constant rate.
Timing outputTiming(const OutputPlan &plan) {
  const int frames = plan.last - plan.first + 1;
  const Timing &source = plan.source.timing;
  Timing t;
  // The list of times stays empty for a live source; VideoClipWriter stamps each packed frame
  // itself.
  if (plan.source.live) { // each frame brings its own
    t.num = source.num;
    t.den = source.den;
    return t;
  }
  if (!source.pts.empty()) {
    t.num = source.num;
    t.den = source.den;
    const std::size_t first = std::size_t(plan.first - plan.source.first);
    // With source times 50, 150, 250, 350, 450 and a render of frames 2 to 3, the shift is 200 and
    // the output gets 50, 150, 250. The loop runs one past the frame count because the extra entry
    // is the time at which the last frame ends; the source list must have that entry too.
    const std::int64_t shift = source.pts[first] - source.pts[0];
    for (int i = 0; i <= frames; ++i)
      t.pts.push_back(source.pts[first + std::size_t(i)] - shift);
    return t;
  }
  const std::string rate = plan.rate.empty() ? "24" : plan.rate;
  const std::size_t slash = rate.find('/');
  if (slash != std::string::npos) {
    // A time base is the rate turned over: "30000/1001" becomes 1001 / 30000 of a second per tick,
    // with one tick to a frame.
    t.num = std::atoi(rate.c_str() + slash + 1);
    t.den = std::atoi(rate.c_str());
  } else {
    // "29.97" as 1000 / 29970
    t.num = 1000;
    // Rounded rather than cut off, as a rate such as 29.97 has no exact binary form and its
    // product may fall just below 29970.
    t.den = int(std::lround(std::atof(rate.c_str()) * 1000));
  }
  for (int i = 0; i <= frames; ++i)
    t.pts.push_back(i);
  return t;
}

VideoTarget videoTarget(const std::string &path, const OutputPlan &plan) {
  VideoTarget t;
  t.path = path;
  t.width = plan.width;
  t.height = plan.height;
  t.rate = plan.rate.empty() ? "24" : plan.rate;
  t.codec = plan.encoding.codec;
  t.pixFmt = plan.encoding.pixFmt;
  t.crf = plan.encoding.crf;
  t.extra = plan.encoding.extra;
  t.sourceBits = plan.source.bits;
  t.heldBits = plan.source.heldBits;
  t.alpha = plan.source.alpha;
  t.fullChroma = plan.source.fullChroma;
  t.chromaRows = plan.source.chromaRows;
  t.fields = plan.source.fields;
  t.sourceHeight = plan.source.height;
  t.hdr = plan.source.hdr;
  t.colour = plan.source.colour;
  // Set only for a video source, the one kind whose own tags videoClip records.
  if (!plan.source.video.empty()) t.written = plan.source.writtenColour;
  t.pickChroma = plan.source.replicatedChroma;
  t.displayMatrix = plan.source.displayMatrix;
  t.timing = outputTiming(plan);
  t.quiet = plan.quiet;
  t.carried = carriedFor(plan);
  if (plan.source.liveSound) { // cut as the frames come
    t.liveSound = plan.source.liveSound;
    t.audio = plan.source.audio;
    // The real limits are not known yet: cutLiveSound sets the start with the first frame written
    // and the end with the last.
    t.audioStart = -openSound;
    t.audioEnd = openSound;
  } else if (const auto sound = soundWindow(plan)) {
    t.audioFrom = plan.source.video;
    t.audio = plan.source.audio;
    t.audioStart = sound->start;
    t.audioEnd = sound->end;
    t.audioShift = sound->shift;
  }
  return t;
}

// Frames arrive from the rendering threads in any order and are packed
// there; they leave for the encoder in frame order.
class VideoClipWriter : public ClipWriter {
public:
  // A container that cannot hold the source's display matrix gets the
  // frames turned as it says.
  VideoClipWriter(const std::string &path, const OutputPlan &plan)
      : liveTimestamp(plan.source.liveTimestamp), liveDuration(plan.source.liveDuration),
        clock(plan.source.timing), liveSound(plan.source.liveSound != nullptr),
        rotation(holdsRotation(path) ? 0 : plan.source.rotation),
        video(turnedTarget(videoTarget(path, plan), rotation)), first(plan.first), next(plan.first),
        total(plan.last - plan.first + 1) {
    if (plan.source.liveSound) plan.source.liveSound->wantFrom(plan.first);
    if (rotation)
      note(rotationNote(plan.source.video, rotation) + ", which " + path +
           " cannot store: the frames are written so turned");
    if (!video.keepsBeyondWhite())
      noteClipping(plan.source.beyond,
                   clippingNote(plan.source.live ? "standard input" : plan.source.video, path,
                                video.storedAs() + "; .mov and .mp4 keep them"));
  }
  // After a failure every write ends with it, before any work.
  void write(int frame, const Picture &rendered) override {
    failure.rethrow();
    try {
      pass(frame, rendered);
    } catch (...) {
      // Keeps the exception for the other threads, whose next write or finish then ends with the
      // same failure.
      failure.keep();
      throw;
    }
  }
  void finish() override {
    failure.rethrow();
    try {
      end();
    } catch (...) {
      failure.keep();
      throw;
    }
  }
  // The frames from the first to the last one written in order stay.
  void keepWritten() override {
    // Nothing can be saved after a failure of the encoder, or before the first frame in order has
    // reached it.
    if (failure.happened() || next == first) return;
    // Frames waiting behind a gap are given up, since end refuses to close the file while any are
    // left.
    pending.clear();
    try {
      end();
      keptSome = true;
    } catch (...) {
      // The exception stops here, so keepWritten can be called while another error is being
      // handled; keptSome stays false and progressNote claims nothing.
      failure.keep(); // nothing is left
    }
  }
  std::string progressNote() const override {
    if (!keptSome) return "";
    const std::string written = std::to_string(next - first);
    if (total > openEnd / 2) return written + " frames written";
    return written + " of " + std::to_string(total) + " frames written";
  }
  bool ordered() const override { return false; }
  std::vector<std::pair<std::string, double>> stageSeconds() const override {
    return {{"convert", video.packSeconds()}, {"encode", video.encodeSeconds()}};
  }
  std::vector<std::string> notes() const override {
    std::vector<std::string> all = ClipWriter::notes();
    all.insert(all.end(), video.notes().begin(), video.notes().end());
    return all;
  }

private:
  void pass(int frame, const Picture &rendered) {
    const Picture turned = rotation ? rotateClockwise(rendered, rotation) : Picture();
    std::shared_ptr<VideoFrame> packed = video.pack(rotation ? turned : rendered);
    // If frame 0 is stamped 20, the first written frame 10 is stamped 420 and this one 500, it is
    // written at 500 - (420 - 20) = 100. The output thus starts at the stamp the stream started
    // with.
    if (liveTimestamp) // moved earlier as far as the first frame written is after the first
      setTimestamp(*packed, liveTimestamp(frame) - (liveTimestamp(first) - liveTimestamp(0)),
                   liveDuration(frame));
    // One thread at a time passes frames to the encoder, without the lock:
    // the encoder waits on threads of its own. The others wait their turn, as
    // they would for the lock, so no more frames are held than before.
    std::unique_lock<std::mutex> lock(mutex);
    turn.wait(lock, [&] { return !encoding; });
    failure.rethrow(); // another thread's write failed while this frame was packed
    pending.emplace(frame, std::move(packed));
    encoding = true;
    try {
      // If frames 6 and 7 came while 5 was missing, their threads left them in pending and
      // returned; the thread that brings 5 then writes 5, 6 and 7 in one go.
      while (!pending.empty() && pending.begin()->first == next) {
        // Taken out of the map while the lock is held; during the write the frame belongs to this
        // thread alone.
        const std::shared_ptr<VideoFrame> packedNext = std::move(pending.begin()->second);
        pending.erase(pending.begin());
        const int index = next - first;
        const bool soundStarts = liveSound && next == first;
        lock.unlock();
        // The start of the sound has to be set before the first frame goes to the encoder; its end
        // stays open until end knows the last frame.
        if (soundStarts) cutLiveSound(openSound);
        video.write(index, packedNext);
        lock.lock();
        // Advanced only after the write has succeeded, so next - first is the number of frames the
        // encoder has accepted.
        ++next;
      }
    } catch (...) {
      // The write throws with the lock released, the rest of the loop with it held. The flag has
      // to be cleared under the lock and the others woken, or they would wait for their turn
      // forever.
      if (!lock.owns_lock()) lock.lock();
      encoding = false;
      turn.notify_all();
      throw;
    }
    encoding = false;
    turn.notify_all();
  }
  void end() {
    // Anything left in pending means a gap, and next is the frame that is missing.
    if (!pending.empty()) throw Failure("frame " + std::to_string(next) + " was never rendered");
    if (liveSound && next > first) { // the sound ends with the last frame written
      const int last = next - 1;
      std::int64_t lasts = liveDuration(last);
      // Without a duration the last frame is taken to last as long as the one before: stamps 80
      // and 120 give 40, so the sound ends at 160. A lone frame without a duration adds nothing.
      if (lasts <= 0 && last > first) lasts = liveTimestamp(last) - liveTimestamp(last - 1);
      cutLiveSound(clock.seconds(liveTimestamp(last) + std::max<std::int64_t>(lasts, 0)));
    }
    // Comes after the sound has been cut, as finishing closes the output.
    video.finish();
  }
  static bool holdsRotation(const std::string &path) {
    for (const char *e : {"mp4", "mov", "m4v", "3gp"})
      if (lowerExtension(path) == e) return true;
    return false;
  }
  // A stream's sound from the first frame written (all before it too when
  // that is the stream's first), moved earlier with the frames.
  void cutLiveSound(double end) {
    const std::int64_t from = liveTimestamp(first), start = liveTimestamp(0);
    video.cutSound(first == 0 ? -openSound : clock.seconds(from), end, clock.seconds(from - start));
  }
  static VideoTarget turnedTarget(VideoTarget t, int rotation) {
    // A quarter turn exchanges the sides: 1920 x 1080 turned by 90 or 270 degrees is written as
    // 1080 x 1920.
    if (rotation % 180 != 0) std::swap(t.width, t.height);
    // The pixels are already turned, so a matrix left in place would make a player turn them
    // again.
    if (rotation) t.displayMatrix.clear();
    // Turned half round, the bottom field is on top; a quarter, the fields
    // are columns.
    if (rotation == 180 && t.fields == FieldOrder::TopFirst)
      t.fields = FieldOrder::BottomFirst;
    else if (rotation == 180 && t.fields == FieldOrder::BottomFirst)
      t.fields = FieldOrder::TopFirst;
    else if (rotation % 180 != 0)
      t.sourceHeight = t.height + 1;
    return t;
  }
  std::function<std::int64_t(int)> liveTimestamp, liveDuration;
  Timing clock; // the source's time base
  bool liveSound;
  // Declared before video on purpose: members are initialised in this order, and video's
  // initialiser uses rotation.
  int rotation;
  VideoWriter video;
  std::mutex mutex;
  // Packed frames that arrived ahead of their turn, by frame number.
  std::map<int, std::shared_ptr<VideoFrame>> pending;
  std::condition_variable turn;
  bool encoding = false; // a thread is passing frames to the encoder
  // Frames from first up to, but not including, next have gone to the encoder.
  int first, next;
  int total;
  bool keptSome = false;
  FirstFailure failure;
};

} // namespace

std::unique_ptr<ClipWriter> sequenceWriter(SequenceOutput o) {
  Pattern pattern = parsePattern(o.pattern);
  pattern.offset = o.offset;
  return std::make_unique<SequenceWriter>(std::move(pattern), o.depth, o.first, std::move(o.keep),
                                          o.resumable, o.total, o.rotation, o.keepExisting);
}

std::unique_ptr<ClipWriter> videoWriter(const std::string &path, const OutputPlan &plan) {
  return std::make_unique<VideoClipWriter>(path, plan);
}

std::optional<SoundWindow> soundWindow(const OutputPlan &plan) {
  // No window without frame times, because both ends are looked up in them.
  if (!plan.sound || plan.source.audio.empty() || plan.source.timing.pts.empty())
    return std::nullopt;
  const Timing &source = plan.source.timing;
  const std::size_t first = std::size_t(plan.first - plan.source.first);
  SoundWindow w;
  // A render from the first frame keeps the sound before it too.
  w.start = first == 0 ? -1e9 : source.seconds(source.pts[first]);
  // The end is the start of the frame after the last, so the last frame's sound is included. At 25
  // frames a second from time 0, frames 50 to 74 give 2.0 to 3.0 seconds with a shift of 2.0.
  w.end = source.seconds(source.pts[std::size_t(plan.last - plan.source.first + 1)]);
  w.shift = source.seconds(source.pts[first] - source.pts[0]);
  return w;
}

Carried carriedFor(const OutputPlan &plan) {
  const ClipInfo &source = plan.source;
  Carried c;
  c.extras = source.extras;
  c.frames = plan.first - source.first;
  c.live = source.live;
  // Extras, frame count and liveness are set before this return, because CarriedCopy still uses
  // them for the timecode and for a live source's tags and chapters. An empty from tells it that
  // there is no file to copy from.
  if (source.video.empty() || source.live || source.timing.pts.empty()) return c;
  const std::size_t first = std::size_t(plan.first - source.first);
  const Timing &t = source.timing;
  c.from = source.video;
  // From the first frame: what comes before it too, as the sound.
  c.start = first == 0 ? -1e9 : t.seconds(t.pts[first]);
  // The same window and shift as in soundWindow, which keeps subtitles and chapters in step with
  // the sound; the two functions have to change together.
  c.end = t.seconds(t.pts[std::size_t(plan.last - source.first + 1)]);
  c.shift = t.seconds(t.pts[first] - t.pts[0]);
  return c;
}

} // namespace zarvik::tool
