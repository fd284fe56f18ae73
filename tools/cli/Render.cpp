/*
 * Renders a range of frames into an output, either from a clip that can be read at will or from a
 * live stream. prepareOutput comes first: it settles the range and size and opens the writer that
 * both render paths write through. Each path then makes its own instance, applies the controls and
 * hands finished pictures from renderFrames to that writer. writeOrSay surrounds the rendering and
 * the writer's finish, so a Failure in either leaves the output in a stated condition. The run
 * record is updated from the frameDone callbacks as frames complete.
 */
#include "tools/cli/Render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>

#include "tools/cli/Controls.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Output.h"
#include "tools/cli/Progress.h"
#include "tools/cli/Workers.h"

namespace zarvik::tool {

namespace {

// %g drops trailing zeros, so a scale of 0.5 reads "0.5" in the message, where std::to_string
// would give "0.500000".
std::string formatScale(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

} // namespace

PreparedOutput prepareOutput(const Options &o, const ClipReader &reader) {
  const ClipInfo &clip = reader.info();
  if (!o.rate.empty() && !clip.video.empty())
    throw UsageError("--fps cannot retime the video " + clip.video +
                     ": its frames and sound keep their own timestamps (leave --fps out)");
  // Each side is rounded to the nearest pixel: 1080 at 0.0004 is 0.432, rounds to 0 and is
  // refused, while 0.0005 gives 0.54, rounds to 1 and passes.
  for (const int side : {clip.width, clip.height})
    if (std::lround(double(side) * o.scale) < 1)
      throw UsageError("--scale " + formatScale(o.scale) + " makes the " +
                       sizeText(clip.width, clip.height) +
                       " frames smaller than one pixel; give a larger --scale");
  // This run renders the whole range, or one chunk of it.
  const Range whole = wholeRange(o, clip);
  const Range range = o.chunk ? chunkRange(whole, o.chunks, o.chunk) : whole;
  OutputPlan plan;
  plan.target = o.output;
  plan.width = scaledSize(clip.width, o.scale);
  plan.height = scaledSize(clip.height, o.scale);
  plan.first = range.first;
  plan.last = range.last;
  plan.rate = rateOf(o, clip);
  plan.source = clip;
  // The first frame of the whole range, not of this chunk, so that all chunks of a job count their
  // numbers from the same origin.
  plan.numberedFrom = whole.first;
  plan.encoding = encoding(o);
  plan.sound = !o.noAudio;
  plan.quiet = o.quiet;
  // Opened last, because the writer is built from the completed plan; the reader's own files are
  // passed along too.
  auto writer = openOutput(o, plan, reader.files());
  return {range, std::move(plan), std::move(writer)};
}

int keptFrames(const PreparedOutput &out) {
  int kept = 0;
  for (int f = out.range.first; f <= out.range.last; ++f)
    kept += out.writer->kept(f) ? 1 : 0;
  return kept;
}

namespace {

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
  // With --start-number 1001 and a whole range from frame 0 the shift is 1001, so a chunk of
  // frames 40-79 is reported as 1041-1080.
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
    // What was read of a damaged input stays; anything else leaves what a
    // later run can continue.
    if (e.code == ExitCode::InputUnreadable)
      writer.keepWritten();
    else
      writer.abandon();
    // Asked for only after the writer has kept or abandoned its frames. With no note to add, the
    // bare throw passes on the original exception, type and all.
    const std::string note = writer.progressNote();
    if (note.empty()) throw;
    // Rebuilt as Interrupted, since a plain Failure would lose the type by which callers can tell
    // an interrupt from an error.
    if (dynamic_cast<const Interrupted *>(&e))
      throw Interrupted(std::string(e.what()) + "; " + note);
    throw Failure(std::string(e.what()) + "; " + note, e.code);
  }
}

} // namespace

void renderLive(Session &session, const Catalog &catalog, const Options &o, int look,
                LiveClip &live, PreparedOutput &out, RunRecord &record) {
  const auto started = std::chrono::steady_clock::now();
  const ClipInfo &clip = live.info();
  auto instance = session.makeInstance();
  applyControls(*instance, catalog, o, look, out.range.first);
  RenderJob job = renderJob(o, *instance, out.range);
  job.inOrder = out.writer->ordered();
  job.progress = false;
  Workers workers(job.threads); // for every stretch
  job.workers = &workers;
  if (!o.quiet) {
    std::vector<std::string> notes = clip.notes;
    for (const std::string &n : out.writer->notes())
      notes.push_back(n);
    for (const std::string &n : notes)
      std::cerr << "zarvik-render: " << n << "\n";
  }
  // Frames are read and rendered in groups of one per thread, at most 8. With 4 threads and a
  // range of 0-9 the stretches are 0-3, 4-7 and 8-9.
  const int stretch = std::clamp(job.threads, 1, 8);
  // next is the first frame not yet rendered, reach the farthest any render so far has read back,
  // and frames the count from completed stretches.
  int next = out.range.first, reach = 0, frames = 0;
  // The total is not known before the stream ends.
  if (record.json) record.json->start(out.range, 0);
  job.frameDone = [&](int frame, int done, int) {
    // done restarts with each stretch, so the earlier ones are added: 8 frames before and 3 in
    // this one give 11. frames grows only after renderFrames returns, so nothing is counted twice.
    record.summary.written = frames + done;
    if (record.json) record.json->frame(frame, frames + done, 0);
  };
  writeOrSay(*out.writer, [&] {
    for (bool more = true; more && next <= out.range.last;) {
      checkInterrupt();
      const int end = std::min(out.range.last, next + stretch - 1);
      // Where the stream cannot be read on, the frames of the stretch read
      // before that are rendered first.
      std::exception_ptr unreadable;
      try {
        more = live.fill(end);
      } catch (const Failure &e) {
        // Only unreadable input is held back until the frames before it are rendered; other
        // failures leave at once.
        if (e.code != ExitCode::InputUnreadable) throw;
        unreadable = std::current_exception();
        more = false;
      }
      // The stream may end inside the stretch: with 6 frames read in all and a stretch of 4-7,
      // last becomes 5 and two frames are rendered.
      const int last = std::min(end, live.count() - 1);
      // The stretch brought no new frame, so there is nothing to render before reporting the held
      // failure or ending normally.
      if (last < next) {
        if (unreadable) std::rethrow_exception(unreadable);
        break;
      }
      // The frames these renders need, and as far back as any render reached.
      int earliest = next;
      for (int f = next; f <= last; ++f) {
        const FrameNeeds needs = frameNeeds(*instance, f, clip, o.scale);
        earliest = std::min(earliest, needs.sources.front());
        reach = std::max(reach, f - needs.sources.front());
      }
      // Uses the farthest reach so far, not just this stretch's, because a later frame may read
      // back that far again. With next at 8 and a reach of 3, the bound is frame 5.
      live.release(std::min(earliest, next - reach));
      job.first = next;
      job.last = last;
      renderFrames(*instance, live, job,
                   [&](int frame, const Picture &p) { out.writer->write(frame, p); });
      frames += last - next + 1;
      next = last + 1;
      record.summary.range.last = last;
      // Thrown only now, after the readable frames are written and the counts advanced, so that
      // writeOrSay keeps them and the record includes them.
      if (unreadable) std::rethrow_exception(unreadable);
    }
    // Checked before finish, so a stream that gave no frames ends as a failure and not as a
    // completed output.
    if (frames == 0) throw Failure("the stream on standard input has no frames to render");
    out.writer->finish();
  });
  note(o, out.writer->writtenNote());
  note(o, live.damageNote());
  // The last frame rendered is next - 1; the range's own end may lie beyond the end of the stream.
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
  // Frames the writer already keeps are left out of the total, matching the skip test given to the
  // job.
  if (record.json) record.json->start(out.range, out.range.count() - keptFrames(out));
  const ClipInfo &clip = reader.info();
  // Damage matters only to a range that runs up to the last readable frame; a chunk that ends
  // earlier never meets it.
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
  note(o, out.writer->writtenNote());
  note(o, reader.damageNote());
  // Thrown after the output is finished, so the readable frames remain usable while the exit code
  // still tells that some are lacking.
  if (damaged && !o.ignoreErrors) {
    // What the file declares from the start of the range on. With 100 frames declared from frame
    // 0, a range from 40 and frame 79 the last readable, the message says 40 of 60 frames written.
    const int asked = clip.declared - (out.range.first - clip.first);
    throw Failure(clip.video + ": " + clip.damage + " (frame " + std::to_string(clip.last + 1) +
                      " is the first that cannot be read; --ignore-errors renders what can be "
                      "read); " +
                      std::to_string(frames) + " of " + std::to_string(asked) + " frames written",
                  ExitCode::InputUnreadable);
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
  // Skipped frames were not rendered in this run, so they are taken off the count and the rate and
  // named separately.
  if (!o.quiet) summary(o, out, started, frames - stats.skipped, out.range.last, stats.skipped);
}

} // namespace zarvik::tool
