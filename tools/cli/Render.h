// Rendering to -o: the output opened and checked before the plug-in loads,
// then the frames rendered into it, from a file or as a stream comes.
#pragma once

#include <memory>

#include "tools/cli/Command.h"
#include "tools/cli/Session.h"

namespace zarvik::tool {

// The output is opened, and every file it would write checked, before the
// plug-in is loaded.
struct PreparedOutput {
  Range range;
  OutputPlan plan;
  std::unique_ptr<ClipWriter> writer;
};

PreparedOutput prepareOutput(const Options &o, const ClipReader &reader);

// Frames of the range already whole in the output (--skip-existing).
int keptFrames(const PreparedOutput &out);

void renderOutput(Session &session, const Catalog &catalog, const Options &o, int look,
                  ClipReader &reader, PreparedOutput &out, RunRecord &record);
// A live stream, a stretch of frames at a time: each stretch is rendered as
// soon as it has been read, with the frames its renders need kept from the
// stretches before.
void renderLive(Session &session, const Catalog &catalog, const Options &o, int look,
                LiveClip &live, PreparedOutput &out, RunRecord &record);

} // namespace zarvik::tool
