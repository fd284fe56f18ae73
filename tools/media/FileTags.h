// A file's own tags (title, comment, artist, date, ...) and chapters, read
// and copied into an output, the chapters cut to a stretch of the source.
#pragma once

#include <vector>

#include "tools/media/Extras.h"
#include "tools/media/Libav.h"

namespace zarvik::tool {

// Copies the tags of a file or stream, leaving out those that describe the
// program or container that wrote it rather than the content (encoder,
// brands, statistics, durations) and the timecode, which is counted apart.
// Tags already set stay.
void copyStreamTags(AVDictionary **to, const AVDictionary *from);
// The same tags of a file, as a list.
std::vector<std::pair<std::string, std::string>> fileTagsOf(const AVDictionary *tags);

// The chapters of a file, in seconds.
std::vector<Chapter> chaptersOf(const AVFormatContext &file);

// Adds to `output` the chapters that show between start and end (seconds of
// the source), cut to that stretch and moved `shift` seconds earlier, before
// its header is written.
void copyChapters(const std::vector<Chapter> &chapters, double start, double end, double shift,
                  AVFormatContext &output);

// Whether a container keeps chapters.
bool holdsChapters(const AVOutputFormat &format);

} // namespace zarvik::tool
