/*
 * Small helpers for video files that need nothing from FFmpeg: name handling, a note's wording and
 * a duration.
 */
#include "tools/media/Video.h"

#include <algorithm>
#include <cctype>

namespace zarvik::tool {

std::string lowerExtension(const std::string &path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory: "v1.2/clip" has no extension,
  // "v1.2/clip.MOV" has "mov".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

std::string progressiveNote(FieldOrder source, const std::string &output, const std::string &why) {
  if (source != FieldOrder::TopFirst && source != FieldOrder::BottomFirst) return "";
  return std::string("the source is interlaced (") +
         (source == FieldOrder::TopFirst ? "top" : "bottom") + " field first), but " + output +
         " is written progressive: " + why;
}

double VideoInfo::seconds() const {
  if (timing.pts.empty()) return 0;
  // The last entry is the end of the last frame, so that frame's duration is included.
  return timing.seconds(timing.pts.back() - timing.pts.front());
}

} // namespace zarvik::tool
