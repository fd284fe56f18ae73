/*
 * Reads pixel formats from their library names alone, by prefix or by the digits in them, and
 * turns colour names into tags. The result of namedColour has the form untaggedAs takes as its
 * fallback. No state is kept between calls.
 */
#include "tools/media/Colour.h"

#include <cctype>

namespace zarvik::tool {

bool isYuvFormat(const std::string &pixFmt) {
  return pixFmt.rfind("yuv", 0) == 0 || pixFmt.rfind("yuva", 0) == 0 ||
         pixFmt.rfind("nv", 0) == 0 || pixFmt.rfind("p01", 0) == 0 || pixFmt.rfind("p21", 0) == 0 ||
         pixFmt.rfind("yuyv", 0) == 0 || pixFmt.rfind("uyvy", 0) == 0 ||
         pixFmt.rfind("y210", 0) == 0 || pixFmt.rfind("v210", 0) == 0;
}

bool hasAlphaChannel(const std::string &pixFmt) {
  // "gbrap" takes in gbrap10le but not gbrp, which has no alpha; pal8 counts because palette
  // entries can carry it.
  for (const char *prefix : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya", "pal8"})
    if (pixFmt.rfind(prefix, 0) == 0) return true;
  return false;
}

int formatBits(const std::string &pixFmt) {
  // These names count bits per pixel: rgb48le is 48 / 3 = 16 a sample, rgba64le 64 / 4 = 16.
  if (pixFmt.find("64") != std::string::npos || pixFmt.find("48") != std::string::npos) return 16;
  for (int bits : {16, 14, 12, 10, 9})
    if (pixFmt.find(std::to_string(bits)) != std::string::npos) return bits;
  if (pixFmt == "p010le" || pixFmt == "p010be" || pixFmt == "v210" || pixFmt == "y210le") return 10;
  return 8;
}

std::optional<ColourTags> namedColour(const std::string &name) {
  // "bt709-full" gives base "bt709" and range "pc"; a bare "-full" is not split and ends as an
  // unknown name.
  const bool full = name.size() > 5 && name.compare(name.size() - 5, 5, "-full") == 0;
  const std::string base = full ? name.substr(0, name.size() - 5) : name;
  const char *range = full ? "pc" : "tv";
  if (base == "bt709") return ColourTags{"bt709", range, "bt709", "bt709"};
  if (base == "bt601" || base == "smpte170m")
    return ColourTags{"smpte170m", range, "smpte170m", "smpte170m"};
  if (base == "bt470bg") return ColourTags{"bt470bg", range, "bt470bg", "gamma28"};
  if (base == "bt2020") return ColourTags{"bt2020nc", range, "bt2020", "bt2020-10"};
  return std::nullopt;
}

ColourTags untaggedAs(ColourTags tags, const std::optional<ColourTags> &given) {
  // `given` replaces the default whole, so a field empty in both stays empty.
  const ColourTags fallback = given.value_or(ColourTags{"smpte170m", "tv", "", ""});
  if (tags.matrix.empty()) tags.matrix = fallback.matrix;
  if (tags.range.empty()) tags.range = fallback.range;
  if (tags.primaries.empty()) tags.primaries = fallback.primaries;
  if (tags.transfer.empty()) tags.transfer = fallback.transfer;
  return tags;
}

} // namespace zarvik::tool
