// --assemble: chunk videos rendered apart joined into one, without decoding
// or encoding a frame, with the sound of the source cut to the whole range.
// Every chunk must be there and hold exactly its frames.
#pragma once

#include <string>
#include <vector>

#include "tools/farm/Chunks.h"
#include "tools/media/Clip.h"

namespace zarvik::tool {

struct Assembly {
  std::string pattern; // the chunk videos, %d standing for the chunk number
  int chunks = 0;
  FrameRange whole; // the range the chunks split
  int width = 0, height = 0;
  ClipInfo source;                  // where the sound comes from
  std::optional<SoundWindow> sound; // the stretch a whole render of the range carries
  std::string output;
};

// The chunk files, in order; throws Failure (input unreadable) naming every
// chunk that is missing or not whole.
std::vector<std::string> checkChunks(const Assembly &assembly);

// Writes assembly.output (under a partial name, renamed when complete):
// the chunks' packets as they are, and the sound of the source.
void assemble(const Assembly &assembly, const std::vector<std::string> &files);

} // namespace zarvik::tool
