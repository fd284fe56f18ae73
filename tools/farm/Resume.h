// Picking up where an earlier run stopped (--skip-existing): output files
// that are already whole are kept, everything else is rendered again. A file
// under its final name was renamed there when complete, so what is checked
// here is that it is the output this run would write: its size, and for a
// video its frame count.
#pragma once

#include <memory>
#include <string>

#include "tools/media/Clip.h"

namespace zarvik::tool {

// An image whose header reads and gives width x height.
bool imageWhole(const std::string &path, int width, int height);
// A video of width x height with exactly `frames` frames.
bool videoWhole(const std::string &path, int width, int height, int frames);

// The writer for an output that is whole already: every frame is kept.
std::unique_ptr<ClipWriter> keptOutput(int first, int last);

// Removes partial files that a killed run left in the folder of target
// (every frame of a sequence pattern, or one file), and says so unless quiet.
void removeStaleOutput(const std::string &target, bool sequence, bool quiet);

} // namespace zarvik::tool
