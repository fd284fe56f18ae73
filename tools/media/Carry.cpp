/*
 * Settles what an output container takes of a source's tags, chapters, timecode and side streams:
 * carriedNotes puts the losses into words and CarriedCopy does the copying. Both ask the same
 * questions of the container, so a rule changed in one has to change in the other, or the notes
 * stop matching the file.
 */
#include "tools/media/Carry.h"

#include <algorithm>

#include "tools/media/FileTags.h"
#include "tools/media/Timecode.h"

namespace zarvik::tool {

namespace {

std::string sourceName(const Carried &c) { return c.live ? "standard input" : c.from; }

// The timecode of the first frame written; empty, with `why`, when it
// cannot be counted on.
std::string movedTimecode(const Carried &c, std::string *why) {
  try {
    return timecodeAfter(*c.extras.timecode, c.frames);
  } catch (const Failure &e) {
    if (why) *why = e.what();
    return "";
  }
}

} // namespace

std::vector<std::string> carriedNotes(const Carried &c, const AVOutputFormat &format,
                                      const std::string &output) {
  std::vector<std::string> notes;
  const std::string source = sourceName(c);
  // Without a source path or a live stream there is nothing to report on.
  if (c.from.empty() && !c.live) return notes;
  for (const SideStream &s : c.extras.streams) {
    if (!s.standsFor.empty()) continue;
    const StreamFate fate = fateOf(s, format);
    // A live stream's side streams are not kept even where the container could hold them; one it
    // cannot hold falls through to the container's own reason.
    if (c.live && fate.kind != StreamFate::LeftOut)
      notes.push_back(sideStreamName(s, source) +
                      " is left out: a stream's subtitles and attachments are not kept (a "
                      "file's are)");
    else if (fate.kind == StreamFate::LeftOut)
      notes.push_back(sideStreamName(s, source) + " is left out: " + fate.reason);
    else if (fate.kind == StreamFate::Converted)
      notes.push_back(sideStreamName(s, source) + " is converted to " +
                      avcodec_get_name(fate.codec) + ": " + output + " cannot hold " + s.codec);
  }
  if (!c.extras.chapters.empty() && !holdsChapters(format))
    notes.push_back("the chapters of " + source + " are left out: " + output + " cannot hold them");
  else if (!c.extras.chapters.empty() && c.live && c.frames > 0)
    notes.push_back("the chapters of " + source +
                    " are left out: a stream's are kept from its first frame only");
  if (c.extras.timecode) {
    std::string why;
    if (!holdsTimecode(format))
      notes.push_back("the timecode of " + source + " is left out: " + output +
                      " cannot hold it (.mov, .mp4 and .mkv do)");
    else if (movedTimecode(c, &why).empty())
      notes.push_back("the timecode of " + source + " is left out: " + why);
  }
  return notes;
}

CarriedCopy::CarriedCopy(const Carried &c, AVFormatContext &output) {
  // The timecode goes in before the tags: under AV_DICT_DONT_OVERWRITE the first value stays, so a
  // "timecode" among the source's tags cannot replace the one moved to the first written frame. It
  // also precedes the test of c.from, which carriedFor leaves empty for a source without frame
  // times.
  if (c.extras.timecode && holdsTimecode(*output.oformat)) {
    const std::string tc = movedTimecode(c, nullptr);
    if (!tc.empty() &&
        av_dict_set(&output.metadata, "timecode", tc.c_str(), AV_DICT_DONT_OVERWRITE) < 0)
      throw std::bad_alloc();
  }
  if (c.from.empty() && !c.live) return;
  for (const auto &[key, value] : c.extras.tags)
    if (av_dict_set(&output.metadata, key.c_str(), value.c_str(), AV_DICT_DONT_OVERWRITE) < 0)
      throw std::bad_alloc();
  // A live source's chapters are copied only when no frame was skipped, so their shift is 0; its
  // end is unknown, hence the open window.
  if (holdsChapters(*output.oformat) && (!c.live || c.frames == 0))
    copyChapters(c.extras.chapters, c.live ? -1e300 : c.start, c.live ? 1e300 : c.end,
                 c.live ? 0 : c.shift, output);
  if (c.live) return;
  const auto goes = [&](const SideStream &s) {
    return s.standsFor.empty() && fateOf(s, *output.oformat).kind != StreamFate::LeftOut;
  };
  // The source is opened a second time only if some stream will really be copied from it.
  if (std::none_of(c.extras.streams.begin(), c.extras.streams.end(), goes)) return;
  InputFile source = openMedia(c.from);
  subtitles = std::make_unique<SubtitleCopy>(std::move(source), c.from, c.extras.streams, c.start,
                                             c.end, c.shift, output);
}

} // namespace zarvik::tool
