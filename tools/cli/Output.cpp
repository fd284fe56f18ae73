/*
 * Turns the parsed options into what readers and writers take, and settles whether an output may
 * be written. openOutput first expands the target to a file or pattern, then goes one of two ways:
 * images, where file names are checked frame by frame, or video, where there is one file. Both run
 * the overwrite checks before they create the parent folder and the writer, so a refusal comes
 * before rendering. With --skip-existing, finished work is found here and handed on as frames to
 * keep or as an output already complete.
 */
#include "tools/cli/Output.h"

#include <algorithm>
#include <filesystem>

#include "tools/farm/Resume.h"
#include "tools/media/ImageFiles.h"
#include "tools/media/Sequence.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

// A video output that stores YUV: its chroma is picked from the samples the
// source's were replicated to, so an unchanged picture keeps its chroma.
bool yuvVideoOutput(const Options &o) {
  const std::string ext = lowerExtension(o.output);
  // The empty test must come first, because back() on an empty string is undefined.
  if (o.output.empty() || o.output == "-" || o.output.back() == '/') return false;
  // Matroska counts as not YUV only while no codec is named: "a.mkv" alone gives false, "a.mkv"
  // with --codec libx264 gives true.
  if (o.codec == "ffv1" || (o.codec.empty() && ext == "mkv")) return false;
  if (ext == "png" || ext == "exr" || ext.empty() || std::filesystem::is_directory(o.output))
    return false;
  return true;
}

} // namespace

// Reading depends on the output too: yuvOutput is worked out from the target and codec, so those
// options must be final before the input is opened.
InputDescription inputDescription(const Options &o) {
  InputDescription input;
  input.path = o.input;
  input.width = o.width;
  input.height = o.height;
  input.length = o.length;
  input.maxPixels = o.maxPixels;
  input.colour = o.inputColour;
  input.sound = !o.noAudio;
  input.throughDamage = o.ignoreErrors;
  input.yuvOutput = yuvVideoOutput(o);
  return input;
}

std::unique_ptr<ClipReader> openInput(const Options &o) { return openInput(inputDescription(o)); }

// The braces fill Encoding by position, so this order must match its members.
Encoding encoding(const Options &o) { return {o.codec, o.pixFmt, o.crf, o.ffmpegArgs}; }

namespace {

// Compares the files themselves, not their names, so a link to an input counts as that input. An
// error, for instance because a path does not exist, yields false instead of throwing.
bool sameFile(const std::string &a, const std::string &b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

} // namespace

// The order of the tests matters. A file that does not exist passes at once. The inputs come
// before the overwrite test, so --overwrite cannot replace an input, and a folder is refused even
// with --overwrite.
void checkOutputFile(const std::string &file, const Options &o,
                     const std::vector<std::string> &inputs) {
  std::error_code error;
  if (!fs::exists(file, error)) return;
  for (const std::string &in : inputs)
    if (sameFile(file, in))
      throw Failure("the output " + file + " would replace an input file", ExitCode::Usage);
  if (fs::is_directory(file, error))
    throw Failure("the output " + file + " is a folder", ExitCode::OutputExists);
  if (!o.overwrite)
    throw Failure("the output " + file + " exists (use --overwrite to replace it)",
                  ExitCode::OutputExists);
}

void makeParentFolder(const std::string &file) {
  const fs::path parent = fs::path(file).parent_path();
  // A bare file name has no parent and goes into the current folder, so there is nothing to
  // create.
  if (parent.empty()) return;
  std::error_code error;
  fs::create_directories(parent, error);
  // The error is tested, not the return value: create_directories also returns false when the
  // folder is already there, which is fine.
  if (error)
    throw Failure("cannot create the folder " + parent.string() + ": " + error.message(),
                  writeFailureCode(error.value()));
}

namespace {

// A folder, existing or not: a target that ends in "/", is a folder, or has
// no extension and no frame number.
bool namesFolder(const std::string &target) {
  std::error_code error;
  if (target.empty() || target == "-") return false;
  if (target.back() == '/' || fs::is_directory(target, error)) return true;
  // "renders" names a folder as long as nothing of that name exists; if a file without an
  // extension is already there, the target means that file.
  return lowerExtension(target).empty() && !hasDirective(target) && !fs::exists(target, error);
}

std::string outputPattern(const std::string &target) {
  // "shots" becomes "shots/frame.%04d.png"; other targets pass unchanged.
  return namesFolder(target) ? (fs::path(target) / "frame.%04d.png").string() : target;
}

// With --skip-existing an output that is not whole is replaced.
Options replacing(const Options &o) {
  // Works on a copy because openOutput still needs to know whether --overwrite itself was given.
  // The refusals for inputs and folders stay in force.
  Options r = o;
  r.overwrite = o.overwrite || o.skipExisting;
  return r;
}

// PNG bits: as asked, else 16 for an input deeper than 8 bits.
int sequenceDepth(const Options &o, const OutputPlan &plan, const std::string &target) {
  if (o.depth != 0) return o.depth;
  // The built-in clip and files other than PNG get 8 here. A 10-bit source written to PNG gets 16.
  if (fileKind(target) != FileKind::Png || o.input.empty()) return 8;
  return plan.source.bits > 8 ? 16 : 8;
}

// Expects the extension in lower case and without its dot. openOutput asks only when no codec is
// named, so --codec allows other extensions.
bool knownContainer(const std::string &ext) {
  for (const char *e : {"mkv", "mp4", "mov", "m4v", "avi", "webm", "nut", "mxf", "ts", "m2ts",
                        "mpg", "mpeg", "flv", "ogv", "gif", "y4m", "3gp"})
    if (ext == e) return true;
  return false;
}

// "the subtitles, chapters and timecode": what a source carries that an
// image sequence does not; empty when it carries none of them.
std::string carriedOnlyByVideo(const ClipInfo &source) {
  std::vector<std::string> parts;
  const Extras &x = source.extras;
  if (std::any_of(x.streams.begin(), x.streams.end(),
                  [](const SideStream &s) { return s.type == "subtitle"; }))
    parts.push_back("subtitles");
  if (!x.chapters.empty()) parts.push_back("chapters");
  if (x.timecode) parts.push_back("timecode");
  std::string text;
  // The first part takes "the " and the last " and ", others a comma. Testing for the first before
  // the last makes a single part read "the chapters".
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "the " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

} // namespace

// Returns a writer ready for frames, or throws before one exists.
std::unique_ptr<ClipWriter> openOutput(const Options &o, const OutputPlan &plan,
                                       const std::vector<std::string> &inputs) {
  const std::string target = outputPattern(plan.target);
  if (hasDirective(target) || isImageFile(target)) {
    const FileKind kind = failingAs(ExitCode::Usage, [&] { return fileKind(target); });
    if (kind == FileKind::Exr && !exrAvailable())
      writeExr(target, Picture()); // refuses, naming the reason
    Pattern pattern = parsePattern(target);
    // The offset is the difference between the wanted number and the frame that should bear it.
    // With --start-number 100 and a first frame of 10 it is 90, so frame 10 becomes 100. When
    // numberedFrom is set, the count starts at that frame instead of this plan's first.
    if (o.startNumber) pattern.offset = *o.startNumber - plan.numberedFrom.value_or(plan.first);
    fileKind(target);
    // A name without a number can hold one image only, so it is accepted when the plan has a
    // single frame.
    if (!pattern.numbered && plan.first != plan.last)
      throw UsageError("the output " + target + " needs a frame number such as %04d");
    const bool live = plan.source.live;
    removeStaleOutput(target, true, o.quiet);
    // Image files are written already turned, so a quarter turn swaps the size to expect: a
    // 1920x1080 plan turned by 90 degrees is compared with files of 1080x1920. A turn of 180 swaps
    // nothing.
    const bool turned = plan.source.rotation % 180 != 0;
    std::vector<int> keep;
    // For a live input only the first name is checked ahead; keepExisting below passes the rule
    // for existing files on to the writer.
    for (int f = plan.first; f <= (live ? plan.first : plan.last); ++f) {
      const std::string name = pattern.name(f);
      checkOutputFile(name, replacing(o), inputs);
      if (!live && o.skipExisting &&
          imageWhole(name, turned ? plan.height : plan.width, turned ? plan.width : plan.height))
        keep.push_back(f);
    }
    makeParentFolder(pattern.name(plan.first));
    // Frames still to be written: 48 planned with 10 kept leaves 38. It has to be counted before
    // keep is moved into the sequence.
    const int total = plan.last - plan.first + 1 - int(keep.size());
    SequenceOutput sequence;
    sequence.pattern = target;
    sequence.offset = pattern.offset;
    sequence.depth = sequenceDepth(o, plan, target);
    sequence.first = plan.first;
    sequence.keep = std::move(keep);
    sequence.resumable = o.skipExisting;
    sequence.total = total;
    sequence.rotation = plan.source.rotation;
    sequence.keepExisting = live && !o.overwrite && !o.skipExisting;
    auto writer = sequenceWriter(std::move(sequence));
    // An image sequence has no place for sound, so the live sound is stopped.
    if (plan.source.liveSound) plan.source.liveSound->stop();
    if (!plan.source.audio.empty() && !o.noAudio)
      writer->note("the audio of " + (live ? std::string("standard input") : plan.source.video) +
                   " is not written to an image sequence");
    if (const std::string carried = carriedOnlyByVideo(plan.source); !carried.empty())
      writer->note(carried + " of " + (live ? std::string("standard input") : plan.source.video) +
                   " are not written to an image sequence");
    if (plan.source.rotation)
      writer->note(rotationNote(plan.source.video, plan.source.rotation) +
                   ": the frames are written so turned");
    const std::string progressive =
        progressiveNote(plan.source.fields, target, "image files have no fields");
    if (!progressive.empty()) writer->note(progressive);
    if (kind == FileKind::Png)
      writer->noteClipping(plan.source.beyond,
                           clippingNote(live ? "standard input" : plan.source.video, target,
                                        "PNG; EXR frames keep them"));
    return writer;
  }
  if (!videoAvailable()) refuseVideo();
  // Standard output is not a file, so the checks, the folder and --skip-existing do not apply.
  if (target == "-") return videoWriter(target, plan);
  if (!knownContainer(lowerExtension(target)) && o.codec.empty())
    throw UsageError("cannot tell what to write to " + target +
                     " from its extension: use a folder, an image pattern such as "
                     "frame.%04d.png or .exr, or a video file such as .mkv, .mp4 or .mov");
  removeStaleOutput(target, false, o.quiet);
  checkOutputFile(target, replacing(o), inputs);
  // A video is kept or rendered as a whole, unlike a sequence. Both ends count, so frames 10 to 57
  // require 48.
  if (o.skipExisting && videoWhole(target, plan.width, plan.height, plan.last - plan.first + 1))
    return keptOutput(plan.first, plan.last);
  makeParentFolder(target);
  return videoWriter(target, plan);
}

} // namespace zarvik::tool
