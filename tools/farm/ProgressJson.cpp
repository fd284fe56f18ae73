#include "tools/farm/ProgressJson.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/farm/Json.h"
#include "tools/media/Failure.h"

namespace zarvik::tool {

ProgressJson::ProgressJson(const std::string &path, Clock::time_point started)
    : out(path.empty() ? stderr : std::fopen(path.c_str(), "a")), owned(!path.empty()),
      started(started) {
  if (!out)
    throw Failure("cannot write the progress file " + path + ": " + std::strerror(errno),
                  ExitCode::WriteFailed);
}

ProgressJson::~ProgressJson() {
  if (owned) std::fclose(out);
}

double ProgressJson::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

void ProgressJson::line(const std::string &text) {
  const std::string whole = text + "\n";
  std::fwrite(whole.data(), 1, whole.size(), out); // one write: lines never interleave
  std::fflush(out);
}

void ProgressJson::start(FrameRange range, int total) {
  line(JsonObject()
           .add("event", "start")
           .add("first", range.first)
           .add("last", range.last)
           .add("total", total)
           .add("pid", int(::getpid()))
           .add("seconds", elapsed())
           .text());
}

void ProgressJson::frame(int frame, int done, int total) {
  const double seconds = elapsed();
  if (firstFrame < 0) firstFrame = seconds;
  line(JsonObject()
           .add("event", "frame")
           .add("frame", frame)
           .add("done", done)
           .add("total", total)
           .add("seconds", seconds)
           .text());
}

void ProgressJson::summary(const RunSummary &run) {
  const double seconds = elapsed();
  const double rendering = firstFrame < 0 ? 0.0 : seconds - firstFrame;
  JsonObject o;
  o.add("event", "summary")
      .add("status", run.exitCode == 0 ? "done" : "failed")
      .add("exit", run.exitCode);
  if (!run.error.empty()) o.add("error", run.error);
  o.add("frames", run.written).add("skipped", run.skipped);
  o.add("first", run.range.first).add("last", run.range.last);
  if (run.chunks > 0) o.add("chunk", run.chunk).add("chunks", run.chunks);
  o.add("seconds", seconds).add("warmup_seconds", firstFrame < 0 ? seconds : firstFrame);
  // Frames per second once the first frame is out: the steady rate.
  o.add("fps", run.written > 1 && rendering > 0 ? (run.written - 1) / rendering
               : seconds > 0                    ? run.written / seconds
                                                : 0.0);
  o.add("pid", int(::getpid()));
  line(o.text());
}

} // namespace zarvik::tool
