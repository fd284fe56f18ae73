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

#include "tools/Assemble.h"
#include "tools/BundleSearch.h"
#include "tools/Chunks.h"
#include "tools/ContactSheet.h"
#include "tools/Controls.h"
#include "tools/ImageFiles.h"
#include "tools/Interrupt.h"
#include "tools/Probe.h"
#include "tools/Progress.h"
#include "tools/ProgressJson.h"
#include "tools/Render.h"
#include "tools/Spool.h"
#include "tools/ThreadBudget.h"

namespace zarvik::tool {

namespace {

using Range = FrameRange;

Range checkRange(Range r, const ClipInfo &clip) {
  if (r.first < clip.first || r.last > clip.last || r.first > r.last)
    throw UsageError("frames " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                     " lie outside the clip (" + std::to_string(clip.first) + "-" +
                     std::to_string(clip.last) + ")");
  return r;
}

// What the run did, for the JSON summary that ends it however it ends.
struct RunRecord {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::unique_ptr<ProgressJson> json;
  RunSummary summary;

  void finish(int exitCode, const std::string &error) {
    if (!json) return;
    summary.exitCode = exitCode;
    summary.error = error;
    json->summary(summary);
  }
};

void note(const Options &o, const std::string &text) {
  if (!o.quiet && !text.empty()) std::cerr << "zarvik-render: " << text << "\n";
}

std::string rateOf(const Options &o, const ClipInfo &clip) {
  if (!o.rate.empty()) return o.rate;
  return clip.rate.empty() ? "24" : clip.rate;
}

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

// --frames as given, clamped to the clip; --from/--to in seconds from the
// clip's first frame: the first frame that starts at or after --from, the
// last that starts before --to.
Range wholeRange(const Options &o, const ClipInfo &clip) {
  if (!o.from && !o.to) {
    const ClampedRange r = clampRange(o.first, o.last, {clip.first, clip.last});
    note(o, r.note);
    return r.range;
  }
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
  return renderThreads(o.threads);
}

RenderJob renderJob(const Options &o, const ofxhost::EffectInstance &instance, Range r) {
  RenderJob job;
  job.first = r.first;
  job.last = r.last;
  job.scale = o.scale;
  job.threads = threadCount(o, instance);
  job.progress = !o.quiet && o.progress.empty() && progressWanted();
  return job;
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
  // This run renders the whole range, or one chunk of it.
  const Range whole = wholeRange(o, clip);
  const Range range = o.chunk ? chunkRange(whole, o.chunks, o.chunk) : whole;
  OutputPlan plan{o.output,
                  scaledSize(clip.width, o.scale),
                  scaledSize(clip.height, o.scale),
                  range.first,
                  range.last,
                  rateOf(o, clip),
                  clip,
                  whole.first};
  auto writer = openOutput(o, plan, reader.files());
  return {range, std::move(plan), std::move(writer)};
}

// The summary line goes where the pictures do not.
std::ostream &report(const Options &o) { return o.output == "-" ? std::cerr : std::cout; }

// Frames of the range already whole in the output (--skip-existing).
int keptFrames(const PreparedOutput &out) {
  int kept = 0;
  for (int f = out.range.first; f <= out.range.last; ++f)
    kept += out.writer->kept(f) ? 1 : 0;
  return kept;
}

// The last line: frames written (by the numbers they were written with),
// size, target, time and rate.
// skipped: frames already there (--skip-existing).
void summary(const Options &o, const PreparedOutput &out,
             std::chrono::steady_clock::time_point started, int frames, int last, int skipped = 0) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char timing[96];
  std::snprintf(timing, sizeof timing, "%.2f s, %.1f fps", seconds,
                seconds > 0 ? frames / seconds : 0.0);
  const int shift =
      o.startNumber ? *o.startNumber - out.plan.numberedFrom.value_or(out.range.first) : 0;
  report(o) << "wrote " << frames << " frame" << (frames == 1 ? "" : "s") << " ("
            << out.range.first + shift << "-" << last + shift << ", "
            << sizeText(out.plan.width, out.plan.height)
            << (skipped ? ", " + std::to_string(skipped) + " already there" : "") << ") to "
            << o.output << " in " << timing << "\n";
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
    throw Failure(std::string(e.what()) + "; " + note, e.code);
  }
}

// A live stream, a stretch of frames at a time: each stretch is rendered as
// soon as it has been read, with the frames its renders need kept from the
// stretches before.
void renderLive(Session &session, const Catalog &catalog, const Options &o, int look,
                LiveClip &live, PreparedOutput &out, RunRecord &record) {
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
  // The total is not known before the stream ends: the lines count so far.
  job.frameDone = [&](int frame, int done, int) {
    record.summary.written = frames + done;
    if (record.json) record.json->frame(frame, frames + done, frames + done);
  };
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
      record.summary.range.last = last;
    }
    if (frames == 0) throw Failure("the stream on standard input has no frames to render");
    out.writer->finish();
  });
  if (!o.quiet) summary(o, out, started, frames, next - 1);
}

void renderOutput(Session &session, const Catalog &catalog, const Options &o, int look,
                  ClipReader &reader, PreparedOutput &out, RunRecord &record) {
  const auto started = std::chrono::steady_clock::now();
  auto instance = session.makeInstance();
  applyControls(*instance, catalog, o, look, out.range.first);
  RenderJob job = renderJob(o, *instance, out.range);
  job.inOrder = out.writer->ordered();
  job.skip = [&out](int frame) { return out.writer->kept(frame); };
  job.frameDone = [&record](int frame, int done, int total) {
    record.summary.written = done;
    if (record.json) record.json->frame(frame, done, total);
  };
  if (record.json) record.json->start(out.range, out.range.count() - keptFrames(out));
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
  if (!o.quiet) summary(o, out, started, frames - stats.skipped, out.range.last, stats.skipped);
}

// --probe: the clip and the history window of the settings, which needs the
// plug-in's answers.
void probe(Session &session, const Catalog &catalog, const Options &o, int look,
           const ClipReader &reader) {
  ProbeReport report;
  report.input = o.input;
  report.clip = reader.info();
  report.clip.rate = rateOf(o, report.clip); // the rate an output gets
  report.range = wholeRange(o, report.clip);
  auto instance = session.makeInstance();
  applyControls(*instance, catalog, o, look, report.range.first);
  report.history = historyWindow(*instance, report.clip, report.range, o.scale);
  for (int k = 1; k <= o.chunks; ++k)
    report.chunks.push_back(chunkRange(report.range, o.chunks, k));
  printProbe(std::cout, report, o.json);
}

// --assemble: the chunk videos of the range joined into -o.
void assembleChunks(const Options &o, RunRecord &record) {
  if (o.output.empty() || o.output == "-")
    throw UsageError("--assemble writes a video file: give -o FILE");
  const auto reader = openInput(o);
  const ClipInfo &clip = reader->info();
  Assembly a;
  a.pattern = o.assemble;
  a.chunks = o.chunks;
  a.whole = wholeRange(o, clip);
  a.width = scaledSize(clip.width, o.scale);
  a.height = scaledSize(clip.height, o.scale);
  a.source = clip;
  OutputPlan whole;
  whole.first = a.whole.first;
  whole.last = a.whole.last;
  whole.source = clip;
  a.sound = soundWindow(whole, o);
  a.output = o.output;
  record.summary.range = a.whole;
  const std::vector<std::string> files = checkChunks(a);
  std::vector<std::string> inputs = reader->files();
  inputs.insert(inputs.end(), files.begin(), files.end());
  checkOutputFile(o.output, o, inputs);
  makeParentFolder(o.output);
  assemble(a, files);
  record.summary.written = a.whole.count();
  if (!o.quiet)
    report(o) << "joined " << o.chunks << " chunks (" << rangeText(a.whole) << ", "
              << a.whole.count() << " frames) into " << o.output << "\n";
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

int run(Options o, RunRecord &record) {
  if (o.help) {
    std::cout << usageText();
    return 0;
  }
  if (o.version) {
    std::cout << "zarvik-render " << ZARVIK_VERSION << "\n";
    return 0;
  }
  if (!o.progress.empty())
    record.json = std::make_unique<ProgressJson>(o.progressFile, record.started);
  record.summary.chunk = o.chunk;
  record.summary.chunks = o.chunk ? o.chunks : 0;
  if (!o.assemble.empty()) {
    assembleChunks(o, record);
    return 0;
  }
  const bool listing = o.listParams || o.listLooks;
  if (!listing && !o.probe && o.output.empty() && o.contactSheet.empty())
    throw UsageError("nothing to do: give -o OUTPUT, --contact-sheet FILE, --probe, "
                     "--list-params or --list-looks (see --help)");
  std::optional<SpooledInput> spool;
  // A stream is rendered as it comes; the contact sheet reads its input
  // again, so it needs the stream kept.
  if (o.input == "-" && !o.contactSheet.empty()) o.input = spool.emplace().path();
  // A bad input or output is reported before the plug-in loads.
  std::unique_ptr<ClipReader> reader = o.output.empty() && !o.probe ? nullptr : openInput(o);
  // A stream's length is known only at its end.
  if (reader && reader->info().live && (o.probe || o.chunks || o.skipExisting))
    throw UsageError("--probe, --chunks and --skip-existing need a file, not a stream");
  std::optional<PreparedOutput> output;
  if (reader && !o.output.empty()) {
    output = prepareOutput(o, *reader);
    record.summary.range = output->range;
    record.summary.skipped = o.skipExisting && !reader->info().live ? keptFrames(*output) : 0;
    if (record.summary.skipped == output->range.count() && o.contactSheet.empty() && !listing &&
        !o.probe) {
      if (!o.quiet)
        report(o) << "nothing to render: frames " << rangeText(output->range) << " of " << o.output
                  << " are there already\n";
      return 0;
    }
  }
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
  if (o.probe) probe(session, catalog, o, look, *reader);
  if (auto *live = dynamic_cast<LiveClip *>(reader.get()); live && output)
    renderLive(session, catalog, o, look, *live, *output, record);
  else if (output)
    renderOutput(session, catalog, o, look, *reader, *output, record);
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
  RunRecord record;
  const auto fail = [&](ExitCode code, const std::string &why) {
    std::cerr << "zarvik-render: " << why << "\n";
    // A signal wins: the failure it caused (a broken pipe, say) is its effect.
    const int exitCode = interruptSignal() != 0          ? interruptedExit(interruptSignal())
                         : code == ExitCode::Interrupted ? interruptedExit(SIGTERM)
                                                         : int(code);
    try {
      record.finish(exitCode, why);
    } catch (...) {
    }
    return exitCode;
  };
  try {
    run(parseOptions(std::vector<std::string>(argv + 1, argv + argc)), record);
    record.finish(0, "");
    return 0;
  } catch (const Failure &e) {
    return fail(e.code, e.what());
  } catch (const std::bad_alloc &) {
    return fail(ExitCode::OutOfMemory, "out of memory");
  } catch (const std::exception &e) {
    return fail(ExitCode::Failed, e.what());
  }
}
