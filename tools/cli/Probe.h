// --probe: what a farm needs to know before it splits a job: the clip's
// frames, rate, duration, streams and colour, and how far back (and ahead)
// the chosen settings read, which every chunk must decode besides its own
// frames.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tools/cli/Options.h"
#include "tools/cli/Session.h"
#include "tools/farm/Chunks.h"
#include "tools/media/Clip.h"

namespace zarvik::tool {

// The source frames any output frame of a range reads, relative to itself.
struct HistoryWindow {
  int before = 0; // frames before the output frame
  int after = 0;  // frames after it
};

HistoryWindow historyWindow(ofxhost::EffectInstance &instance, const ClipInfo &clip,
                            FrameRange range, double scale);

struct ProbeReport {
  std::string input; // empty: the built-in clip
  ClipInfo clip;
  FrameRange range; // the frames asked for
  HistoryWindow history;
  std::vector<FrameRange> chunks; // with --chunks
  // The frames of a video where decoding can start, ascending; empty when
  // every frame can be read alone (images, the built-in clip).
  std::vector<int> keyframes;
};

void printProbe(std::ostream &out, const ProbeReport &report, bool json);

// --probe: the clip and the history window of the settings, which needs the
// plug-in's answers.
void probe(Session &session, const Catalog &catalog, const Options &o, int look,
           const ClipReader &reader);

} // namespace zarvik::tool
