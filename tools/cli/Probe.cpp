/*
 * Reports what a render would work with: frames, rate, streams, colour, the history window of the
 * settings and, if asked, the chunks. probe gathers everything into one ProbeReport, then
 * printProbe writes it as text or JSON, so both forms draw on the same numbers. The helpers
 * between them work out durations and where each chunk's history and decoding begin.
 */
#include "tools/cli/Probe.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>

#include "tools/cli/Command.h"
#include "tools/cli/Controls.h"
#include "tools/cli/Frames.h"
#include "tools/cli/Interrupt.h"
#include "tools/farm/Json.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

// Finds the furthest any frame of the range reaches back and ahead among its source frames. Each
// frame is asked, because a setting with keys can change the need along the clip. If frame 10
// needs 7 to 11, before becomes at least 3 and after at least 1.
HistoryWindow historyWindow(ofxhost::EffectInstance &instance, const ClipInfo &clip,
                            FrameRange range, double scale) {
  HistoryWindow w;
  for (int t = range.first; t <= range.last; ++t) {
    // Asked once per frame, so that a long clip can still be interrupted.
    checkInterrupt();
    for (int f : frameNeeds(instance, t, clip, scale).sources) {
      w.before = std::max(w.before, t - f);
      w.after = std::max(w.after, f - t);
    }
  }
  return w;
}

namespace {

double seconds(const ProbeReport &r) {
  const double fps = frameRate(r.clip.rate);
  // 48 frames at 24 per second last 2 seconds. A rate of 0 gives 0 rather than a division by zero.
  return fps > 0 ? r.range.count() / fps : 0.0;
}

// The first frame of a chunk's history window: its own first less the
// window.
int historyFrom(const ProbeReport &r, FrameRange chunk) {
  // A chunk starting at 24 with 5 frames of history begins at 19. A chunk near the start would
  // reach before the clip, so the clip's first frame is the limit.
  return std::max(r.clip.first, chunk.first - r.history.before);
}

// The frame a chunk's decoding starts at: the keyframe at or before its
// history window.
int decodesFrom(const ProbeReport &r, FrameRange chunk) {
  const int from = historyFrom(r, chunk);
  if (r.keyframes.empty()) return from; // every frame stands alone
  // upper_bound finds the first keyframe after the wanted frame, so the one before it is the last
  // at or before. With keyframes 0, 12 and 24, frame 19 finds 24 and steps back to 12; frame 12
  // itself also gives 12. The list must be in ascending order.
  const auto after = std::upper_bound(r.keyframes.begin(), r.keyframes.end(), from);
  // No keyframe lies at or before the frame, so there is nothing to step back to and the clip's
  // start is used.
  return after == r.keyframes.begin() ? r.clip.first : *(after - 1);
}

// Returns finished JSON, as do the next three helpers. printJson must insert it with addJson, so
// that an object or null does not end up as a quoted string.
std::string colourJson(const ClipInfo &clip) {
  if (!clip.colour) return "null";
  const ColourTags &c = *clip.colour;
  return JsonObject()
      .add("matrix", c.matrix)
      .add("range", c.range)
      .add("primaries", c.primaries)
      .add("transfer", c.transfer)
      .text();
}

// The video stream always comes first, which is why every later entry can start with a comma.
std::string streamsJson(const ClipInfo &clip) {
  std::string out = "[" + JsonObject()
                              .add("type", "video")
                              .add("width", clip.width)
                              .add("height", clip.height)
                              .add("bits", clip.bits)
                              .add("alpha", clip.alpha)
                              .text();
  for (const AudioStream &a : clip.audio)
    out += ", " + JsonObject()
                      .add("type", "audio")
                      .add("codec", a.codec)
                      .add("index", a.index)
                      .add("language", a.language)
                      .text();
  for (const SideStream &s : clip.extras.streams) {
    JsonObject o;
    o.add("type", s.type).add("codec", s.codec).add("index", s.index).add("language", s.language);
    // The key "text" appears for subtitles only, and a name is called "file" for an attachment and
    // "title" otherwise. Empty names are left out.
    if (s.type == "subtitle") o.add("text", s.text);
    if (!s.name.empty()) o.add(s.type == "attachment" ? "file" : "title", s.name);
    if (!s.standsFor.empty()) o.add("holds", s.standsFor);
    out += ", " + o.text();
  }
  return out + "]";
}

std::string chaptersJson(const ClipInfo &clip) {
  std::string out = "[";
  for (std::size_t i = 0; i < clip.extras.chapters.size(); ++i) {
    const Chapter &c = clip.extras.chapters[i];
    out += (i ? ", " : "") +
           JsonObject().add("start", c.start).add("end", c.end).add("title", c.title).text();
  }
  return out + "]";
}

std::string timecodeJson(const ClipInfo &clip) {
  if (!clip.extras.timecode) return "null";
  const Timecode &t = *clip.extras.timecode;
  return JsonObject().add("start", t.text).add("rate", t.rate).add("from", t.from).text();
}

// "subrip, eng, stream 2"
std::string sideText(const SideStream &s) {
  return s.codec + (s.language.empty() ? "" : ", " + s.language) +
         (s.name.empty() ? "" : ", " + s.name) + ", stream " + std::to_string(s.index) +
         (s.standsFor.empty() ? "" : " (the " + s.standsFor + ")");
}

void printJson(std::ostream &out, const ProbeReport &r) {
  JsonObject o;
  o.add("input", r.input)
      .add("frames", r.range.count())
      .add("first", r.range.first)
      .add("last", r.range.last)
      .add("clip_first", r.clip.first)
      .add("clip_last", r.clip.last);
  // An unknown rate keeps its three keys and sets them to null, so a script finds the same keys
  // either way.
  if (r.clip.rate.empty())
    o.addJson("rate", "null").addJson("fps", "null").addJson("duration", "null");
  else
    o.add("rate", r.clip.rate).add("fps", frameRate(r.clip.rate)).add("duration", seconds(r));
  o.add("width", r.clip.width).add("height", r.clip.height);
  o.addJson("streams", streamsJson(r.clip)).addJson("colour", colourJson(r.clip));
  o.addJson("chapters", chaptersJson(r.clip)).addJson("timecode", timecodeJson(r.clip));
  o.addJson("history",
            JsonObject().add("before", r.history.before).add("after", r.history.after).text());
  // The "chunks" key is present only when --chunks was given.
  if (!r.chunks.empty()) {
    std::string chunks = "[";
    for (std::size_t i = 0; i < r.chunks.size(); ++i)
      chunks += (i ? ", " : "") + JsonObject()
                                      .add("chunk", int(i + 1))
                                      .add("first", r.chunks[i].first)
                                      .add("last", r.chunks[i].last)
                                      // the old name of history_from, kept for scripts
                                      .add("reads_from", historyFrom(r, r.chunks[i]))
                                      .add("history_from", historyFrom(r, r.chunks[i]))
                                      .add("decodes_from", decodesFrom(r, r.chunks[i]))
                                      .text();
    o.addJson("chunks", chunks + "]");
  }
  out << o.text() << "\n";
}

void printText(std::ostream &out, const ProbeReport &r) {
  // The word stays when the clip has no rate, since a duration cannot be worked out then.
  char duration[64] = "unknown";
  if (!r.clip.rate.empty()) std::snprintf(duration, sizeof duration, "%.3f s", seconds(r));
  out << "input     " << (r.input.empty() ? "(built-in clip)" : r.input) << "\n"
      << "frames    " << r.range.count() << " (" << rangeText(r.range) << ")\n"
      << "rate      " << (r.clip.rate.empty() ? "unknown" : r.clip.rate) << "\n"
      << "duration  " << duration << "\n"
      << "video     " << sizeText(r.clip.width, r.clip.height) << ", " << r.clip.bits << " bits"
      << (r.clip.alpha ? ", alpha" : "") << "\n";
  for (const AudioStream &a : r.clip.audio)
    out << "audio     " << a.codec << (a.language.empty() ? "" : ", " + a.language) << "\n";
  // Pads the type to the 10 columns of the other labels, or to one more than its length if that is
  // longer: "subtitle" gets two spaces, and "attachment", with 10 letters, gets one and shifts its
  // line.
  for (const SideStream &s : r.clip.extras.streams)
    out << (s.type + "          ").substr(0, std::max<std::size_t>(10, s.type.size() + 1))
        << sideText(s) << "\n";
  for (const Chapter &c : r.clip.extras.chapters) {
    char span[64];
    std::snprintf(span, sizeof span, "%.3f-%.3f s", c.start, c.end);
    out << "chapter   " << span << (c.title.empty() ? "" : " " + c.title) << "\n";
  }
  if (const auto &t = r.clip.extras.timecode)
    out << "timecode  " << t->text << " (" << t->rate << ", " << t->from << ")\n";
  if (r.clip.colour)
    out << "colour    " << r.clip.colour->matrix << " " << r.clip.colour->range << " "
        << r.clip.colour->primaries << " " << r.clip.colour->transfer << "\n";
  out << "history   " << r.history.before << " frames before, " << r.history.after << " after\n";
  // Chunks count from 1 here and in the JSON, matching the numbers --chunk takes.
  for (std::size_t i = 0; i < r.chunks.size(); ++i)
    out << "chunk " << i + 1 << "   " << rangeText(r.chunks[i]) << " (history from frame "
        << historyFrom(r, r.chunks[i]) << ", decodes from frame " << decodesFrom(r, r.chunks[i])
        << ")\n";
}

} // namespace

void printProbe(std::ostream &out, const ProbeReport &report, bool json) {
  (json ? printJson : printText)(out, report);
}

// The steps build on each other: the range needs the clip, the controls are applied at the range's
// first frame, and the history window is measured only once the instance has its settings.
void probe(Session &session, const Catalog &catalog, const Options &o, int look,
           const ClipReader &reader) {
  ProbeReport report;
  report.input = o.input;
  report.clip = reader.info();
  // Replaced before the report is printed, so rate and duration describe the output, --fps
  // included.
  report.clip.rate = rateOf(o, report.clip); // the rate an output gets
  report.range = wholeRange(o, report.clip);
  auto instance = session.makeInstance();
  applyControls(*instance, catalog, o, look, report.range.first);
  report.history = historyWindow(*instance, report.clip, report.range, o.scale);
  // With --chunks left at 0 the loop adds nothing. All chunks are listed, whether or not --chunk
  // names one.
  for (int k = 1; k <= o.chunks; ++k)
    report.chunks.push_back(chunkRange(report.range, o.chunks, k));
  // Keyframes serve only decodesFrom, which is called per chunk, so the video is not searched for
  // them unless there are chunks.
  if (!report.chunks.empty() && !report.clip.video.empty())
    for (const int key : probeVideo(report.clip.video).keyframes)
      report.keyframes.push_back(report.clip.first + key);
  printProbe(std::cout, report, o.json);
}

} // namespace zarvik::tool
