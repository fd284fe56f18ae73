// Everything an output carries of its source besides the picture and sound
// (see Carried): the file's tags and chapters, its timecode moved on to the
// first frame written, its subtitle streams and attachments.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/media/Extras.h"
#include "tools/media/Libav.h"
#include "tools/media/Subtitles.h"

namespace zarvik::tool {

// What an output of this container cannot keep of it, one note for each
// stream left out, for the chapters and for the timecode.
std::vector<std::string> carriedNotes(const Carried &carried, const AVOutputFormat &format,
                                      const std::string &output);

class CarriedCopy {
public:
  // Sets the tags, chapters and timecode of `output` and adds its subtitle
  // and attachment streams, before its header is written; tags already set
  // stay. Throws Failure naming what cannot be read.
  CarriedCopy(const Carried &carried, AVFormatContext &output);
  // Writes the subtitles that start before `seconds` of the output.
  void writeUntil(double seconds) {
    if (subtitles) subtitles->writeUntil(seconds);
  }
  void finish() {
    if (subtitles) subtitles->finish();
  }

private:
  std::unique_ptr<SubtitleCopy> subtitles;
};

} // namespace zarvik::tool
