// --assemble: chunk videos rendered apart joined into one, without decoding
// or encoding a frame, with the sound of the source cut to the whole range.
// The parts are numbered chunks (1 to N of the range) or named by their
// frame ranges, as a render manager that hands out ranges has them; every
// frame of the range must be in exactly one part, and every part whole.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/farm/Chunks.h"
#include "tools/media/Clip.h"

namespace zarvik::tool {

struct Assembly {
  // The chunk videos: %d stands for the chunk number (1 to `chunks`), or %s
  // for the part's frame range ("40-79", or "40" for one frame).
  std::string pattern;
  int chunks = 0;   // with %d
  FrameRange whole; // the range the parts split
  int width = 0, height = 0;
  ClipInfo source;                  // where the sound comes from
  std::optional<SoundWindow> sound; // the stretch a whole render of the range carries
  Carried carried; // the subtitles, chapters, tags and timecode a whole render carries
  std::string output;
  std::function<void()> checkStop; // called as the join goes on; throws to stop it
};

// Whether a pattern names its parts by their frame ranges (%s).
bool namesRanges(const std::string &pattern);

struct AssemblyPart {
  std::string file;
  FrameRange range;
};

// The parts, in frame order; throws Failure (input unreadable) naming every
// part that is missing or not whole and, for parts named by their ranges,
// every stretch of frames that no part holds or that two parts hold.
std::vector<AssemblyPart> checkChunks(const Assembly &assembly);

// Writes assembly.output (under a partial name, renamed when complete):
// the parts' packets as they are, and the sound, subtitles, chapters, tags
// and timecode of the source as a whole render of the range has them.
// Returns what the output cannot keep of them, for a note.
std::vector<std::string> assemble(const Assembly &assembly, const std::vector<AssemblyPart> &parts);

} // namespace zarvik::tool
