// The command line of zarvik-render.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/media/Failure.h" // UsageError

namespace zarvik::tool {

// One --set: a parameter name and its value text, checked later against what
// the plug-in describes ("0.5", or keys such as "0@0,1@48").
struct Setting {
  std::string name;
  std::string value;
};

struct Options {
  std::string input;  // empty: the built-in clip
  std::string output; // image pattern, folder or video file
  std::string bundle;
  std::string look;
  std::string contactSheet;
  std::string codec;
  std::string pixFmt;                         // encoder pixel format, empty: chosen
  std::optional<int> crf;                     // encoder quality
  std::vector<std::string> ffmpegArgs;        // more encoder options, one per word
  std::string rate;                           // frame rate text, empty: the input's or 24
  int width = 640, height = 360, length = 48; // the built-in clip
  std::optional<int> first, last;             // frame range; either end may be open
  std::optional<double> from, to;             // range in seconds, when given so
  std::optional<int> startNumber;             // first number of a sequence output
  long long maxPixels = 1ll << 26;            // largest input image accepted
  std::optional<int> frame;                   // the contact sheet's frame
  double scale = 1;
  std::vector<Setting> settings;
  int mutate = 0;
  int threads = 0;           // 0: as many as useful
  int chunks = 0;            // 0: the whole range
  int chunk = 0;             // 1 to chunks
  std::string progress;      // "json": one JSON line per frame, and a summary
  std::string progressFile;  // where the JSON lines go, empty: standard error
  std::string assemble;      // the chunk videos' pattern, %d standing for the chunk
  int depth = 0;             // PNG bits per sample, 0: the source's (16 beyond 8 bits)
  std::string inputColour;   // how untagged video input is read, e.g. "bt709"
  bool ignoreErrors = false; // render what can be read of a damaged input
  bool overwrite = false;
  bool skipExisting = false;
  bool probe = false;
  bool noAudio = false;
  bool listParams = false;
  bool listLooks = false;
  bool stats = false;
  bool quiet = false;
  bool json = false;
  bool version = false;
  bool help = false;
};

// Throws UsageError.
Options parseOptions(const std::vector<std::string> &arguments);
const char *usageText();

} // namespace zarvik::tool
