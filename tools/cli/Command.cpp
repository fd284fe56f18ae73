/*
 * Turns the options into what a command works with: the frame range, the output rate, the render
 * job and the streams for text. Ranges include both their ends and use the clip's own frame
 * numbers, which need not start at 0. A range comes either from frame numbers or from seconds, and
 * seconds become frames through the clip's timestamps or, without them, through the rate.
 */
#include "tools/cli/Command.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "tools/cli/Progress.h"
#include "tools/cli/Session.h"
#include "tools/cli/ThreadBudget.h"

namespace zarvik::tool {

Range checkRange(Range r, const ClipInfo &clip) {
  if (r.first < clip.first || r.last > clip.last || r.first > r.last)
    throw UsageError("frames " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                     " lie outside the clip (" + std::to_string(clip.first) + "-" +
                     std::to_string(clip.last) + ")");
  return r;
}

void note(const Options &o, const std::string &text) {
  if (!o.quiet && !text.empty()) std::cerr << "zarvik-render: " << text << "\n";
}

std::string rateOf(const Options &o, const ClipInfo &clip) {
  if (!o.rate.empty()) return o.rate;
  return clip.rate.empty() ? "24" : clip.rate;
}

namespace {

// The first frame that starts at or after `seconds` from the clip's start:
// by the frames' own times where the clip has them.
int frameAt(double seconds, const ClipInfo &clip, double fps) {
  // Absorbs rounding in the product: 0.28 * 25 comes out just above 7 in double, and ceil would
  // give frame 8 instead of 7.
  const double tiny = 1e-9;
  const std::vector<std::int64_t> &pts = clip.timing.pts;
  if (pts.empty()) return clip.first + int(std::ceil(seconds * fps - tiny));
  int frame = 0;
  while (frame + 1 < int(pts.size()) &&
         clip.timing.seconds(pts[std::size_t(frame)] - pts[0]) < seconds - tiny)
    ++frame;
  return clip.first + frame;
}

} // namespace

Range wholeRange(const Options &o, const ClipInfo &clip) {
  // Once --from or --to is given, the first and last frame options are not looked at.
  if (!o.from && !o.to) {
    const ClampedRange r = clampRange(o.first, o.last, {clip.first, clip.last});
    note(o, r.note);
    return r.range;
  }
  const double fps = frameRate(rateOf(o, clip));
  Range r{clip.first, clip.last};
  if (o.from) r.first = frameAt(*o.from, clip, fps);
  // The frame found for --to is itself left out: at 24 frames per second from frame 0 without
  // timestamps, --from 1 --to 2 gives 24 to 47.
  if (o.to) r.last = std::min(clip.last, frameAt(*o.to, clip, fps) - 1);
  if (r.first > clip.last || r.last < r.first)
    throw UsageError("--from/--to select no frames of the clip (" +
                     std::to_string(clip.last - clip.first + 1) + " frames at " + rateOf(o, clip) +
                     " per second)");
  return r;
}

namespace {

int threadCount(const Options &o, const ofxhost::EffectInstance &instance) {
  // An effect that is not fully thread-safe gets one thread, whatever --threads asks for.
  if (!fullySafe(instance)) return 1;
  return renderThreads(o.threads);
}

} // namespace

RenderJob renderJob(const Options &o, const ofxhost::EffectInstance &instance, Range r) {
  RenderJob job;
  job.first = r.first;
  job.last = r.last;
  job.scale = o.scale;
  job.threads = threadCount(o, instance);
  job.progress = !o.quiet && o.progress.empty() && progressWanted();
  return job;
}

// With "-o -" the pictures take standard output, and text mixed in would corrupt them.
std::ostream &report(const Options &o) { return o.output == "-" ? std::cerr : std::cout; }

} // namespace zarvik::tool
