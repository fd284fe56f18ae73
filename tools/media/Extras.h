// What a video source carries besides its picture and sound: subtitle, data
// and attachment streams, chapters, the file's tags and its start timecode,
// and what of them an output carries.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;

namespace zarvik::tool {

struct SideStream {
  int index = -1;       // in the container
  std::string type;     // "subtitle", "data", "attachment" or "video" (not the first)
  std::string codec;    // the library's codec name, e.g. "subrip"
  std::string language; // empty when none
  std::string name;     // an attachment's file name, else the stream's title
  bool text = false;    // a subtitle stream of text (not of pictures)
  // A container's own track that holds what the source carries apart
  // ("timecode", "chapters"): carried as that, not as a stream.
  std::string standsFor;
};

struct Chapter {
  double start = 0, end = 0; // seconds of the source
  std::string title;
  long long id = 0; // the container's own
};

struct Timecode {
  std::string text; // "01:00:00:00"; ";" before the frames for drop-frame
  std::string rate; // the frame rate it counts, e.g. "30000/1001"
  std::string from; // where it was read, e.g. "timecode track"
};

struct Extras {
  // The file's own tags (title, comment, artist, date, ...), without those
  // that name the program or container that wrote it.
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<SideStream> streams;
  std::vector<Chapter> chapters;
  std::optional<Timecode> timecode;
};

// What the header of `file` says besides its video stream `video` and its
// sound (the timecode from its tags only).
Extras describeExtras(const AVFormatContext &file, int video);

// The time code that the first frame of the video file `path` carries
// (SMPTE or MPEG-2 group-of-pictures), decoded for it; none where it has
// none. Only codecs that can carry one are decoded: call it only for a file
// whose frame size has been checked.
std::optional<Timecode> decodedTimecode(const std::string &path);

// What an output carries of its source besides the picture and sound: the
// source's subtitles, chapters, tags and attachments from `start` to `end`
// (seconds of the source), moved `shift` seconds earlier, as the frames are;
// its timecode moved on by `frames` frames.
struct Carried {
  std::string from; // the source file; empty: nothing is carried
  Extras extras;
  double start = 0, end = 0, shift = 0;
  int frames = 0;
  // The source is a stream read once: its tags and timecode are carried,
  // and its chapters when the output starts at its first frame.
  bool live = false;
};

} // namespace zarvik::tool
