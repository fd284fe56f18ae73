/*
 * Puts a stream's colour tags into ffmpeg's terms: scale filters to and from RGB, and the options
 * that tag an output. Both filters come from one builder and differ only in whether the tags
 * describe the scaler's input or its output, which keeps the two directions matched. Questions
 * about a pixel format are answered from its name alone.
 */
#include "tools/Colour.h"

#include <cctype>

namespace zarvik::tool {

namespace {

// The word "unknown" counts as untagged, the same as an empty tag.
bool known(const std::string &tag) { return !tag.empty() && tag != "unknown"; }

// The scale filter's name for a matrix; empty for one it does not know.
std::string scaleMatrix(const std::string &matrix) {
  if (matrix == "bt709") return "bt709";
  if (matrix == "smpte170m") return "smpte170m";
  if (matrix == "bt470bg") return "bt470";
  if (matrix == "bt2020nc" || matrix == "bt2020c") return "bt2020";
  if (matrix == "fcc") return "fcc";
  if (matrix == "smpte240m") return "smpte240m";
  return "";
}

// Chroma is replicated on the way in and picked on the way out, so an
// unchanged picture goes back to the samples it came from; rounding is exact.
constexpr const char *scaleFlags = "flags=neighbor+accurate_rnd";

// A tag that is empty or not recognised adds no option, which leaves that choice to the filter.
// For bt709 and tv with side "in" the result is
// scale=in_color_matrix=bt709:in_range=tv:flags=neighbor+accurate_rnd.
std::string scaleFilter(const ColourTags &tags, const char *side) {
  std::string f = "scale=";
  const std::string m = scaleMatrix(tags.matrix);
  if (!m.empty()) f += std::string(side) + "_color_matrix=" + m + ":";
  if (tags.range == "tv" || tags.range == "pc")
    f += std::string(side) + "_range=" + tags.range + ":";
  return f + scaleFlags;
}

} // namespace

bool isYuvFormat(const std::string &pixFmt) {
  return pixFmt.rfind("yuv", 0) == 0 || pixFmt.rfind("yuva", 0) == 0 ||
         pixFmt.rfind("nv", 0) == 0 || pixFmt.rfind("p01", 0) == 0 || pixFmt.rfind("p21", 0) == 0 ||
         pixFmt.rfind("yuyv", 0) == 0 || pixFmt.rfind("uyvy", 0) == 0 ||
         pixFmt.rfind("y210", 0) == 0 || pixFmt.rfind("v210", 0) == 0;
}

bool hasAlphaChannel(const std::string &pixFmt) {
  // Matching by prefix takes in deeper variants such as yuva420p10le; pal8 counts because its
  // palette entries carry alpha.
  for (const char *prefix : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya", "pal8"})
    if (pixFmt.rfind(prefix, 0) == 0) return true;
  return false;
}

int formatBits(const std::string &pixFmt) {
  // In names such as rgb48le and rgba64le the number is the size of a whole pixel: three or four
  // samples of 16 bits.
  if (pixFmt.find("64") != std::string::npos || pixFmt.find("48") != std::string::npos) return 16;
  for (int bits : {16, 14, 12, 10, 9})
    if (pixFmt.find(std::to_string(bits)) != std::string::npos) return bits;
  if (pixFmt == "p010le" || pixFmt == "p010be" || pixFmt == "v210" || pixFmt == "y210le") return 10;
  return 8;
}

std::string toRgbFilter(const ColourTags &tags) { return scaleFilter(tags, "in"); }
std::string fromRgbFilter(const ColourTags &tags) { return scaleFilter(tags, "out"); }

std::vector<std::string> tagArguments(const ColourTags &tags, bool yuv) {
  std::vector<std::string> out;
  // Matrix and range are left out for RGB output, while primaries and transfer describe RGB values
  // too.
  if (yuv && known(tags.matrix)) out.insert(out.end(), {"-colorspace", tags.matrix});
  if (yuv && known(tags.range)) out.insert(out.end(), {"-color_range", tags.range});
  if (known(tags.primaries)) out.insert(out.end(), {"-color_primaries", tags.primaries});
  if (known(tags.transfer)) out.insert(out.end(), {"-color_trc", tags.transfer});
  return out;
}

} // namespace zarvik::tool
