// Machine-readable progress for schedulers and dashboards: a start line, one
// JSON line per finished frame, the program's notes and warnings as JSON
// lines, and one summary line when the run ends, however it ends. Lines go
// to standard error or are appended to a file, each written whole.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <streambuf>
#include <string>

#include "tools/farm/Chunks.h"

namespace zarvik::tool {

struct RunSummary {
  int exitCode = 0;
  std::string error; // the failure's message, empty on success
  FrameRange range;  // the frames asked for (after clamping and chunking)
  int written = 0;   // frames written by this run
  int skipped = 0;   // frames already whole in the output
  int chunk = 0, chunks = 0;
};

// How fast a run goes: frames per second once the first frame is out (the
// first one pays for loading and for reading the history), and the seconds
// the frames still to come take at that rate. total 0: not known, so no
// time left.
struct Pace {
  double fps = 0;
  double secondsLeft = -1; // -1: not known
};
Pace pace(int done, int total, double seconds, double firstFrameSeconds);

class ProgressJson {
public:
  using Clock = std::chrono::steady_clock;
  // path empty: standard error. started: when the run began, for the
  // warm-up time (start to first frame). chunk, chunks: the chunk this run
  // renders, 0 when it renders the whole range.
  // While it exists, each line written to std::cerr becomes a JSON line of
  // this stream ("warning" for "zarvik-render: ..." lines, else "note"), so
  // that nothing but JSON reaches a JSON stream on standard error; with a
  // file, the lines also go on to standard error as they are.
  ProgressJson(const std::string &path, Clock::time_point started, int chunk = 0, int chunks = 0);
  ~ProgressJson();
  ProgressJson(const ProgressJson &) = delete;
  ProgressJson &operator=(const ProgressJson &) = delete;

  // The render begins: its range and the frames it will write (0: not
  // known, a stream). The line names the machine, this process and the
  // chunk, for whoever watches the file.
  void start(FrameRange range, int total);
  // A frame went to the output; done of total this run (total 0: not known).
  void frame(int frame, int done, int total);
  // A line of text for standard error, as a JSON line of this stream.
  void text(const std::string &line);
  // The failure that ends the run, said on standard error where the JSON
  // stream is a file (on a JSON standard error, the summary says it).
  void error(const std::string &message);
  void summary(const RunSummary &run);

private:
  class Capture;
  std::FILE *out;
  bool owned;
  Clock::time_point started;
  int chunk, chunks;
  double firstFrame = -1; // seconds from the start, -1 before the first frame
  std::unique_ptr<Capture> capture;
  void line(const std::string &text);
  double elapsed() const;
};

} // namespace zarvik::tool
