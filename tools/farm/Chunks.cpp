/*
 * Integer arithmetic on inclusive frame ranges: a requested range is cut to the clip, and a range
 * is split into numbered chunks. Neighbouring chunks share a boundary computed by the same
 * formula, so they neither overlap nor leave a gap.
 */
#include "tools/farm/Chunks.h"

#include <algorithm>
#include <cstdint>

#include "tools/media/Failure.h"

namespace zarvik::tool {

std::string rangeText(FrameRange r) {
  return r.first == r.last ? std::to_string(r.first)
                           : std::to_string(r.first) + "-" + std::to_string(r.last);
}

ClampedRange clampRange(std::optional<int> first, std::optional<int> last, FrameRange clip) {
  const FrameRange asked{first.value_or(clip.first), last.value_or(clip.last)};
  if (asked.first > clip.last || asked.last < clip.first)
    throw UsageError("frames " + rangeText(asked) + " lie outside the clip (" + rangeText(clip) +
                     ")");
  // The ranges overlap here, so the result is not turned around: 90-120 in a clip of 0-99 gives
  // 90-99 and a note.
  ClampedRange out{{std::max(asked.first, clip.first), std::min(asked.last, clip.last)}, ""};
  if (out.range.first != asked.first || out.range.last != asked.last)
    out.note = "frames " + rangeText(asked) + " clamped to " + rangeText(out.range) +
               " (the clip has frames " + rangeText(clip) + ")";
  return out;
}

FrameRange chunkRange(FrameRange whole, int chunks, int chunk) {
  if (chunks < 1 || chunk < 1 || chunk > chunks)
    throw UsageError("--chunk expects a number from 1 to " + std::to_string(chunks));
  if (chunks > whole.count())
    throw UsageError(std::to_string(whole.count()) + " frames (" + rangeText(whole) +
                     ") do not make " + std::to_string(chunks) + " chunks");
  // Boundary i lies at first + floor(i * count / chunks).
  const auto boundary = [&](int i) {
    // The product is taken in 64 bits so that it cannot overflow int. Frames 0-9 in 3 chunks have
    // boundaries 0, 3, 6 and 10, giving 0-2, 3-5 and 6-9.
    return whole.first + int(std::int64_t(i) * whole.count() / chunks);
  };
  return {boundary(chunk - 1), boundary(chunk) - 1};
}

} // namespace zarvik::tool
