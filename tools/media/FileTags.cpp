/*
 * Filters tags and chapters on their way from a source file to an output. Tags go either straight
 * into another dictionary or into a list, and both ways share one test of what the writing program
 * put there. Chapters are first read into seconds and screened for impossible times, then cut,
 * shifted and appended to an output context, which owns them from then on.
 */
#include "tools/media/FileTags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace zarvik::tool {

namespace {

bool startsWith(const char *text, const char *prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool madeByWriter(const char *key) {
  for (const char *k : {"encoder", "major_brand", "minor_version", "compatible_brands", "timecode",
                        "duration", "vendor_id", "encoded_by_library"})
    if (strcasecmp(key, k) == 0) return true;
  // Matroska's track statistics, which its muxer writes for each stream.
  return startsWith(key, "_statistics_") || startsWith(key, "number_of_") ||
         strcasecmp(key, "bps") == 0;
}

void copyTags(AVDictionary **to, const AVDictionary *from) {
  const AVDictionaryEntry *e = nullptr;
  // Each entry found is handed back as the starting point for the next lookup. Tags copied before
  // a failed set remain in `to`.
  while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)))
    if (!madeByWriter(e->key) && av_dict_set(to, e->key, e->value, AV_DICT_DONT_OVERWRITE) < 0)
      throw std::bad_alloc();
}

} // namespace

void copyStreamTags(AVDictionary **to, const AVDictionary *from) { copyTags(to, from); }

std::vector<std::pair<std::string, std::string>> fileTagsOf(const AVDictionary *tags) {
  std::vector<std::pair<std::string, std::string>> out;
  const AVDictionaryEntry *e = nullptr;
  while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)))
    if (!madeByWriter(e->key)) out.emplace_back(e->key, e->value);
  return out;
}

std::vector<Chapter> chaptersOf(const AVFormatContext &file) {
  std::vector<Chapter> out;
  for (unsigned i = 0; i < file.nb_chapters; ++i) {
    const AVChapter &c = *file.chapters[i];
    const AVDictionaryEntry *title = av_dict_get(c.metadata, "title", nullptr, 0);
    const double start = double(c.start) * av_q2d(c.time_base);
    const double end = double(c.end) * av_q2d(c.time_base);
    // A damaged file's chapter that is no stretch of its time is not one.
    constexpr double longest = 1e9; // seconds
    // Written as a negated "all hold" so that NaN, which a zero time base can give, fails the
    // comparisons and is dropped too. The bound also keeps the later conversion to microseconds
    // within 64 bits: 1e9 seconds is 1e15.
    if (!(std::abs(start) < longest && std::abs(end) < longest && start <= end)) continue;
    out.push_back({start, end, title ? title->value : "", c.id});
  }
  return out;
}

void copyChapters(const std::vector<Chapter> &chapters, double start, double end, double shift,
                  AVFormatContext &output) {
  // Microseconds: finer than any container's chapter times but Matroska's.
  const AVRational base{1, 1000000};
  const auto at = [&](double seconds) { return std::llround(seconds / av_q2d(base)); };
  for (const Chapter &c : chapters) {
    // A chapter that only touches the stretch is left out: for 10 to 20, one that ends at 10 or
    // starts at 20 does not show.
    if (c.start >= end || c.end <= start) continue;
    auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    if (!chapter) throw std::bad_alloc();
    chapter->id = c.id;
    chapter->time_base = base;
    // Cut first, then moved: a chapter from 5 to 20 with start 10, end 15 and shift 10 becomes 0
    // to 5000000.
    chapter->start = at(std::max(c.start, start) - shift);
    chapter->end = at(std::min(c.end, end) - shift);
    auto **grown = static_cast<AVChapter **>(
        av_realloc_array(output.chapters, output.nb_chapters + 1, sizeof(AVChapter *)));
    if (!grown ||
        (!c.title.empty() && av_dict_set(&chapter->metadata, "title", c.title.c_str(), 0) < 0)) {
      // A successful realloc has already freed the old array, so the output must take the new one
      // even when setting the title failed. The chapter itself is not yet counted in nb_chapters,
      // so it is freed here by hand.
      if (grown) output.chapters = grown;
      av_dict_free(&chapter->metadata);
      av_free(chapter);
      throw std::bad_alloc();
    }
    output.chapters = grown;
    output.chapters[output.nb_chapters++] = chapter;
  }
}

bool holdsChapters(const AVOutputFormat &format) {
  for (const char *name : {"mov", "mp4", "ipod", "matroska", "webm", "ogg", "ffmetadata"})
    if (std::strcmp(format.name, name) == 0) return true;
  return false;
}

} // namespace zarvik::tool
