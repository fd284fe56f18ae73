// Machine-readable progress for schedulers and dashboards: one JSON line per
// finished frame, and one summary line when the run ends, however it ends.
// Lines go to standard error or are appended to a file, each written whole.
#pragma once

#include <chrono>
#include <cstdio>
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

class ProgressJson {
public:
  using Clock = std::chrono::steady_clock;
  // path empty: standard error. started: when the run began, for the
  // warm-up time (start to first frame).
  ProgressJson(const std::string &path, Clock::time_point started);
  ~ProgressJson();
  ProgressJson(const ProgressJson &) = delete;
  ProgressJson &operator=(const ProgressJson &) = delete;

  // The render begins: its range and the frames it will write. The line
  // names this process, for whoever watches the file.
  void start(FrameRange range, int total);
  // A frame went to the output; done of total this run.
  void frame(int frame, int done, int total);
  void summary(const RunSummary &run);

private:
  std::FILE *out;
  bool owned;
  Clock::time_point started;
  double firstFrame = -1; // seconds from the start, -1 before the first frame
  void line(const std::string &text);
  double elapsed() const;
};

} // namespace zarvik::tool
