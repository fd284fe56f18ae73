// What the commands share: the run's record for the JSON summary, where
// notes and the summary line go, and the frame range and render job the
// options ask for.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "host/Host.h"
#include "tools/cli/Frames.h"
#include "tools/cli/Options.h"
#include "tools/farm/Chunks.h"
#include "tools/farm/ProgressJson.h"
#include "tools/media/Clip.h"

namespace zarvik::tool {

using Range = FrameRange;

// The range of the clip, or a UsageError naming both.
Range checkRange(Range r, const ClipInfo &clip);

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

// A note on standard error, unless --quiet.
void note(const Options &o, const std::string &text);

// The rate an output gets: --fps, the clip's, or 24.
std::string rateOf(const Options &o, const ClipInfo &clip);

// --frames as given, clamped to the clip; --from/--to in seconds from the
// clip's first frame: the first frame that starts at or after --from, the
// last that starts before --to.
Range wholeRange(const Options &o, const ClipInfo &clip);

RenderJob renderJob(const Options &o, const ofxhost::EffectInstance &instance, Range r);

// The summary line goes where the pictures do not.
std::ostream &report(const Options &o);

} // namespace zarvik::tool
