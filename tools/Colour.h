// How a video stream stores colour: its YUV matrix, range, primaries and
// transfer as ffprobe names them, and the ffmpeg arguments that convert to
// and from RGB with them and tag an output the same way.
#pragma once

#include <string>
#include <vector>

namespace zarvik::tool {

struct ColourTags {
  std::string matrix;    // color_space: "bt709", "smpte170m", ... empty: untagged
  std::string range;     // color_range: "tv" or "pc", empty: untagged
  std::string primaries; // color_primaries
  std::string transfer;  // color_transfer

  bool tagged() const { return !matrix.empty() || !range.empty(); }
};

// Pixel formats as ffmpeg names them.
bool isYuvFormat(const std::string &pixFmt);
bool hasAlphaChannel(const std::string &pixFmt);
// Bits per sample: 8, 9, 10, 12, 14 or 16.
int formatBits(const std::string &pixFmt);

// The filter that turns decoded YUV into RGB with the stream's matrix and
// range (ffmpeg's defaults where untagged), and its inverse for an encoder.
std::string toRgbFilter(const ColourTags &tags);
std::string fromRgbFilter(const ColourTags &tags);
// Output options that tag a stream; yuv: the stream stores YUV.
std::vector<std::string> tagArguments(const ColourTags &tags, bool yuv);

} // namespace zarvik::tool
