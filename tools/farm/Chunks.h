// Frame ranges for farms: a range given on the command line, clamped to the
// clip, and the chunks a range splits into. Every machine computes the same
// chunks from the same numbers, with integer arithmetic only.
#pragma once

#include <optional>
#include <string>

namespace zarvik::tool {

struct FrameRange {
  int first = 0, last = 0; // inclusive
  int count() const { return last - first + 1; }
};

// The range asked for (either end may be open), inside the clip's frames.
// Ends beyond the clip are pulled in and `note` says so; a range that misses
// the clip entirely throws UsageError.
struct ClampedRange {
  FrameRange range;
  std::string note; // empty when nothing was clamped
};
ClampedRange clampRange(std::optional<int> first, std::optional<int> last, FrameRange clip);

// Chunk `chunk` (1 to `chunks`) of `whole`: consecutive ranges in order that
// cover it exactly, their sizes differing by at most one frame. Throws
// UsageError when a chunk would be empty.
FrameRange chunkRange(FrameRange whole, int chunks, int chunk);

// "12-59", or "12" for one frame.
std::string rangeText(FrameRange range);

} // namespace zarvik::tool
