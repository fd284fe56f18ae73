// How a video stream stores colour: its YUV matrix, range, primaries and
// transfer, by the names FFmpeg's libraries give them.
#pragma once

#include <optional>
#include <string>

namespace zarvik::tool {

struct ColourTags {
  std::string matrix;    // "bt709", "smpte170m", ... empty: untagged
  std::string range;     // "tv" (limited) or "pc" (full), empty: untagged
  std::string primaries; // "bt709", ...
  std::string transfer;  // "bt709", ...

  bool tagged() const { return !matrix.empty() || !range.empty(); }
};

// Pixel formats by their library names.
bool isYuvFormat(const std::string &pixFmt);
bool hasAlphaChannel(const std::string &pixFmt);
// Bits per sample: 8, 9, 10, 12, 14 or 16.
int formatBits(const std::string &pixFmt);

// --input-colour: "bt709", "bt601", "bt2020" (limited range) or with
// "-full" (full range); nothing for an unknown name.
std::optional<ColourTags> namedColour(const std::string &name);
// What each untagged field of tags is read as: from `given` where set, else
// BT.601 limited range, as untagged video is commonly read.
ColourTags untaggedAs(ColourTags tags, const std::optional<ColourTags> &given);

} // namespace zarvik::tool
