// zarvik-render: renders clips through the Zarvik plug-in from the command
// line, hosting the bundle through the in-process host library.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "tools/BundleSearch.h"
#include "tools/ContactSheet.h"
#include "tools/Controls.h"
#include "tools/ImageFiles.h"
#include "tools/Interrupt.h"
#include "tools/Progress.h"
#include "tools/Render.h"
#include "tools/Spool.h"

namespace zarvik::tool {

namespace {

struct Range {
  int first, last;
};

Range checkRange(Range r, const ClipInfo &clip) {
  if (r.first < clip.first || r.last > clip.last || r.first > r.last)
    throw UsageError("frames " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                     " lie outside the clip (" + std::to_string(clip.first) + "-" +
                     std::to_string(clip.last) + ")");
  return r;
}

std::string rateOf(const Options &o, const ClipInfo &clip) {
  if (!o.rate.empty()) return o.rate;
  return clip.rate.empty() ? "24" : clip.rate;
}

// --frames as given; --from/--to in seconds from the clip's first frame: the
// first frame that starts at or after --from, the last that starts before --to.
// The first frame that starts at or after `seconds` from the clip's start:
// by the frames' own times where the clip has them.
int frameAt(double seconds, const ClipInfo &clip, double fps) {
  const double tiny = 1e-9;
  const std::vector<std::int64_t> &pts = clip.timing.pts;
  if (pts.empty()) return clip.first + int(std::ceil(seconds * fps - tiny));
  int frame = 0;
  while (frame + 1 < int(pts.size()) &&
         clip.timing.seconds(pts[std::size_t(frame)] - pts[0]) < seconds - tiny)
    ++frame;
  return clip.first + frame;
}

Range frameRange(const Options &o, const ClipInfo &clip) {
  if (!o.from && !o.to)
    return checkRange({o.first.value_or(clip.first), o.last.value_or(clip.last)}, clip);
  const double fps = frameRate(rateOf(o, clip));
  Range r{clip.first, clip.last};
  if (o.from) r.first = frameAt(*o.from, clip, fps);
  if (o.to) r.last = std::min(clip.last, frameAt(*o.to, clip, fps) - 1);
  if (r.first > clip.last || r.last < r.first)
    throw UsageError("--from/--to select no frames of the clip (" +
                     std::to_string(clip.last - clip.first + 1) + " frames at " + rateOf(o, clip) +
                     " per second)");
  return r;
}

int threadCount(const Options &o, const ofxhost::EffectInstance &instance) {
  if (!fullySafe(instance)) return 1;
  if (o.threads > 0) return o.threads;
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

RenderJob renderJob(const Options &o, const ofxhost::EffectInstance &instance, Range r) {
  return {r.first, r.last, o.scale, threadCount(o, instance), !o.quiet && progressWanted()};
}

// The output is opened, and every file it would write checked, before the
// plug-in is loaded.
struct PreparedOutput {
  Range range;
  OutputPlan plan;
  std::unique_ptr<ClipWriter> writer;
};

PreparedOutput prepareOutput(const Options &o, const ClipReader &reader) {
  const ClipInfo &clip = reader.info();
  if (!o.rate.empty() && !clip.video.empty())
    throw UsageError("--fps cannot retime the video " + clip.video +
                     ": its frames and sound keep their own timestamps (leave --fps out)");
  const Range range = frameRange(o, clip);
  OutputPlan plan{o.output,
                  scaledSize(clip.width, o.scale),
                  scaledSize(clip.height, o.scale),
                  range.first,
                  range.last,
                  rateOf(o, clip),
                  clip};
  auto writer = openOutput(o, plan, reader.files());
  return {range, std::move(plan), std::move(writer)};
}

// The summary line goes where the pictures do not.
std::ostream &report(const Options &o) { return o.output == "-" ? std::cerr : std::cout; }

// The last line: frames written (by the numbers they were written with),
// size, target, time and rate.
void summary(const Options &o, const PreparedOutput &out,
             std::chrono::steady_clock::time_point started, int frames, int last) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char timing[96];
  std::snprintf(timing, sizeof timing, "%.2f s, %.1f fps", seconds,
                seconds > 0 ? frames / seconds : 0.0);
  const int shift = o.startNumber ? *o.startNumber - out.range.first : 0;
  report(o) << "wrote " << frames << " frame" << (frames == 1 ? "" : "s") << " ("
            << out.range.first + shift << "-" << last + shift << ", "
            << sizeText(out.plan.width, out.plan.height) << ") to " << o.output << " in " << timing
            << "\n";
}

// Runs the render and finishes the output; a failure says what it left
// (e.g. "3 of 10 frames written").
void writeOrSay(ClipWriter &writer, const std::function<void()> &render) {
  try {
    render();
  } catch (const Failure &e) {
    writer.abandon();
    const std::string note = writer.progressNote();
    if (note.empty()) throw;
    if (dynamic_cast<const Interrupted *>(&e))
      throw Interrupted(std::string(e.what()) + "; " + note);
    throw Failure(std::string(e.what()) + "; " + note);
  }
}

// A live stream, a stretch of frames at a time: each stretch is rendered as
// soon as it has been read, with the frames its renders need kept from the
// stretches before.
void renderLive(Session &session, const Catalog &catalog, const Options &o, int look,
                LiveClip &live, PreparedOutput &out) {
  const auto started = std::chrono::steady_clock::now();
  const ClipInfo &clip = live.info();
  auto instance = session.makeInstance();
  applyControls(*instance, catalog, o, look, out.range.first);
  RenderJob job = renderJob(o, *instance, out.range);
  job.inOrder = out.writer->ordered();
  job.progress = false;
  if (!o.quiet) {
    std::vector<std::string> notes = clip.notes;
    for (const std::string &n : out.writer->notes())
      notes.push_back(n);
    for (const std::string &n : notes)
      std::cerr << "zarvik-render: " << n << "\n";
  }
  const int stretch = std::clamp(job.threads, 1, 8);
  int next = out.range.first, reach = 0, frames = 0;
  writeOrSay(*out.writer, [&] {
    for (bool more = true; more && next <= out.range.last;) {
      checkInterrupt();
      const int end = std::min(out.range.last, next + stretch - 1);
      more = live.fill(end);
      const int last = std::min(end, live.count() - 1);
      if (last < next) break;
      // The frames these renders need, and as far back as any render reached.
      int earliest = next;
      for (int f = next; f <= last; ++f) {
        const FrameNeeds needs = frameNeeds(*instance, f, clip, o.scale);
        earliest = std::min(earliest, needs.sources.front());
        reach = std::max(reach, f - needs.sources.front());
      }
      live.release(std::min(earliest, next - reach));
      job.first = next;
      job.last = last;
      renderFrames(*instance, live, job,
                   [&](int frame, const Picture &p) { out.writer->write(frame, p); });
      frames += last - next + 1;
      next = last + 1;
    }
    if (frames == 0) throw Failure("the stream on standard input has no frames to render");
    out.writer->finish();
  });
  if (!o.quiet) summary(o, out, started, frames, next - 1);
}

void renderOutput(Session &session, const Catalog &catalog, const Options &o, int look,
                  ClipReader &reader, PreparedOutput &out) {
  const auto started = std::chrono::steady_clock::now();
  auto instance = session.makeInstance();
  applyControls(*instance, catalog, o, look, out.range.first);
  RenderJob job = renderJob(o, *instance, out.range);
  job.inOrder = out.writer->ordered();
  const ClipInfo &clip = reader.info();
  const bool damaged = !clip.damage.empty() && out.range.last == clip.last;
  if (!o.quiet) {
    std::vector<std::string> notes = clip.notes;
    for (const std::string &n : out.writer->notes())
      notes.push_back(n);
    if (damaged && o.ignoreErrors)
      notes.push_back(clip.video + ": " + clip.damage + "; frame " + std::to_string(clip.last + 1) +
                      " is the first that cannot be read, so frames " +
                      std::to_string(out.range.first) + "-" + std::to_string(clip.last) +
                      " are rendered");
    for (const std::string &n : notes)
      std::cerr << "zarvik-render: " << n << "\n";
  }
  RenderStats stats;
  writeOrSay(*out.writer, [&] {
    stats = renderFrames(*instance, reader, job,
                         [&](int frame, const Picture &p) { out.writer->write(frame, p); });
    // The encoder still holds the frames it looks ahead at.
    if (job.progress) std::fprintf(stderr, "finishing %s\n", o.output.c_str());
    out.writer->finish();
  });
  const int frames = out.range.last - out.range.first + 1;
  if (damaged && !o.ignoreErrors) {
    const int asked = clip.declared - (out.range.first - clip.first);
    throw Failure(clip.video + ": " + clip.damage + " (frame " + std::to_string(clip.last + 1) +
                  " is the first that cannot be read; --ignore-errors renders what can be read); " +
                  std::to_string(frames) + " of " + std::to_string(asked) + " frames written");
  }
  if (o.stats) {
    report(o) << "source frames held at most: " << stats.peakHeld << "\n";
    // Thread time per frame of each stage; the stages overlap in time.
    std::vector<std::pair<std::string, double>> stages = reader.stageSeconds();
    stages.emplace_back("render", stats.renderSeconds);
    for (const auto &s : out.writer->stageSeconds())
      stages.push_back(s);
    report(o) << "per frame:";
    for (std::size_t i = 0; i < stages.size(); ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "%s %s %.2f ms", i ? "," : "", stages[i].first.c_str(),
                    1000 * stages[i].second / frames);
      report(o) << text;
    }
    report(o) << "\n";
  }
  if (!o.quiet) summary(o, out, started, frames, out.range.last);
}

// A stream read once into memory, for renders that each need some of its
// frames in any order.
class HeldFrames : public ClipReader {
public:
  HeldFrames(ClipReader &from, const std::vector<int> &frames) : clipInfo(from.info()) {
    for (int f : frames)
      held.emplace(f, from.read(f));
    inputs = from.files();
  }
  const ClipInfo &info() const override { return clipInfo; }
  bool seekable() const override { return true; }
  Picture read(int frame) override {
    const auto it = held.find(frame);
    if (it == held.end()) throw Failure("source frame " + std::to_string(frame) + " was not read");
    return it->second;
  }
  std::vector<std::string> files() const override { return inputs; }

private:
  ClipInfo clipInfo;
  std::map<int, Picture> held;
  std::vector<std::string> inputs;
};

using Instances = std::vector<std::unique_ptr<ofxhost::EffectInstance>>;

// The frame where the most looks change the picture (the bursts of some
// looks leave others untouched), searched from the middle outwards.
int sheetFrame(Instances &looks, const ClipInfo &clip, double scale) {
  const int middle = clip.first + (clip.last - clip.first) / 2;
  int best = middle, bestCount = -1;
  for (int step = 0; step <= 240; ++step) {
    for (int f : {middle + step, middle - step - 1}) {
      if (f < clip.first || f > clip.last) continue;
      int count = 0;
      for (auto &instance : looks)
        count += frameNeeds(*instance, f, clip, scale).identity ? 0 : 1;
      if (count > bestCount) {
        best = f;
        bestCount = count;
      }
      if (bestCount == int(looks.size())) return best;
    }
  }
  return best;
}

void contactSheet(Session &session, const Catalog &catalog, const Options &o,
                  std::unique_ptr<ClipReader> reader) {
  const ParamInfo *lookChoice = catalog.find("presetChoice");
  if (!lookChoice || lookChoice->options.empty()) throw Failure("the plug-in offers no looks");
  const std::size_t count = lookChoice->options.size();
  const ClipInfo &clip = reader->info();
  Instances looks;
  for (std::size_t i = 0; i < count; ++i) {
    looks.push_back(session.makeInstance());
    applyControls(*looks.back(), catalog, o, int(i), clip.first);
  }
  const int frame =
      o.frame ? checkRange({*o.frame, *o.frame}, clip).first : sheetFrame(looks, clip, o.scale);
  // Every source frame some look needs, read once.
  std::vector<int> needed;
  for (auto &instance : looks)
    for (int f : frameNeeds(*instance, frame, clip, o.scale).sources)
      needed.push_back(f);
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  HeldFrames source(*reader, needed);
  reader.reset();

  constexpr int columns = 4, gap = 8, maxWidth = 2048;
  std::vector<Picture> tiles;
  TileSize size{0, 0};
  for (auto &instance : looks) {
    RenderJob job = renderJob(o, *instance, {frame, frame});
    job.progress = false;
    renderFrames(*instance, source, job, [&](int, const Picture &p) {
      size = fitTiles(p.width, p.height, columns, gap, maxWidth);
      tiles.push_back(size.width == p.width ? p : downscale(p, size.width, size.height));
    });
  }
  makeParentFolder(o.contactSheet);
  writePng(o.contactSheet, tile(tiles, columns, gap), 8);
  const bool labelled = labelTiles(o.contactSheet, lookChoice->options, size, columns, gap);
  if (o.quiet) return;
  if (!labelled)
    std::cerr << "zarvik-render: the contact sheet is not labelled: labels need ffmpeg's text "
                 "renderer (install ffmpeg)\n";
  std::cout << "contact sheet " << o.contactSheet << ": frame " << frame << ", one tile per look,"
            << " left to right from the top:\n";
  listLooks(std::cout, catalog);
}

int run(Options o) {
  if (o.help) {
    std::cout << usageText();
    return 0;
  }
  if (o.version) {
    std::cout << "zarvik-render " << ZARVIK_VERSION << "\n";
    return 0;
  }
  const bool listing = o.listParams || o.listLooks;
  if (!listing && o.output.empty() && o.contactSheet.empty())
    throw UsageError("nothing to do: give -o OUTPUT, --contact-sheet FILE, --list-params or "
                     "--list-looks (see --help)");
  std::optional<SpooledInput> spool;
  // A stream is rendered as it comes; the contact sheet reads its input
  // again, so it needs the stream kept.
  if (o.input == "-" && !o.contactSheet.empty()) o.input = spool.emplace().path();
  // A bad input or output is reported before the plug-in loads.
  std::unique_ptr<ClipReader> reader = o.output.empty() ? nullptr : openInput(o);
  std::optional<PreparedOutput> output;
  if (reader) output = prepareOutput(o, *reader);
  if (!o.contactSheet.empty()) {
    if (fileKind(o.contactSheet) != FileKind::Png)
      throw UsageError("the contact sheet must be a .png");
    checkOutputFile(o.contactSheet, o, reader ? reader->files() : openInput(o)->files());
  }
  Session session(findBundle(o.bundle));
  const Catalog catalog = describeParams(*session.makeInstance());
  if (o.listParams) (o.json ? listParamsJson : listParams)(std::cout, catalog);
  if (o.listLooks) (o.json ? listLooksJson : listLooks)(std::cout, catalog);
  checkSettings(catalog, o.settings);
  const int look = o.look.empty() ? -1 : lookIndex(catalog, o.look);
  if (auto *live = dynamic_cast<LiveClip *>(reader.get()))
    renderLive(session, catalog, o, look, *live, *output);
  else if (reader)
    renderOutput(session, catalog, o, look, *reader, *output);
  output.reset();
  reader.reset();
  if (!o.contactSheet.empty()) contactSheet(session, catalog, o, openInput(o));
  return 0;
}

} // namespace

} // namespace zarvik::tool

int main(int argc, char **argv) {
  using namespace zarvik::tool;
  std::signal(SIGPIPE, SIG_IGN); // a failing ffmpeg shows up as a write error instead
  // Frames are tens of megabytes and come and go for every frame: keeping
  // freed frames in the heap saves mapping and clearing fresh pages each time.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  catchInterrupts();
  try {
    return run(parseOptions(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const UsageError &e) {
    std::cerr << "zarvik-render: " << e.what() << "\n";
    return 2;
  } catch (const std::bad_alloc &) {
    std::cerr << "zarvik-render: out of memory\n";
  } catch (const std::exception &e) {
    std::cerr << "zarvik-render: " << e.what() << "\n";
  }
  if (interruptSignal() != 0) return 128 + interruptSignal();
  return 1;
}
