// Rendering a frame range through one effect instance, as a host does: ask
// which frames each output frame needs and whether it is an identity, hold
// the source frames for exactly as long as some render still needs them,
// and render several frames at once when the plug-in allows it.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "host/Host.h"
#include "tools/media/Clip.h"

namespace zarvik::tool {

class Workers;

struct RenderJob {
  int first = 0, last = 0; // output frames
  double scale = 1;        // render scale; source frames are reduced to match
  int threads = 1;         // frames in flight
  // The run's threads, kept from one call to the next; none: a set of
  // `threads` is started for the call.
  Workers *workers = nullptr;
  bool progress = false;
  bool inOrder = true; // false: the sink may take frames in any order, on any thread
  // Frames not to render (already whole in the output); empty: none.
  std::function<bool(int frame)> skip;
  // Called in frame order as each frame reaches the sink: the frame, how many
  // have so far, of how many.
  std::function<void(int frame, int done, int total)> frameDone;
};

struct RenderStats {
  std::size_t peakHeld = 0; // source frames held at once, at most
  int rendered = 0;         // frames the plug-in rendered (not identities)
  int skipped = 0;          // frames left out by the job's skip
  double renderSeconds = 0; // thread time of the renders (host copies included), summed
};

// The size a frame of width x height has at a render scale.
int scaledSize(int size, double scale);

// Each finished output frame: in frame order on the calling thread, or as
// it finishes on the rendering thread when the job allows any order.
using FrameSink = std::function<void(int frame, const Picture &picture)>;

// What one output frame needs: its source frames (itself included), and
// whether the plug-in passes it through unchanged.
struct FrameNeeds {
  std::vector<int> sources;
  bool identity = false;
};
FrameNeeds frameNeeds(ofxhost::EffectInstance &instance, int frame, const ClipInfo &clip,
                      double scale);

RenderStats renderFrames(ofxhost::EffectInstance &instance, ClipReader &reader,
                         const RenderJob &job, const FrameSink &sink);

} // namespace zarvik::tool
