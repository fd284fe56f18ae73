/*
 * Reports a run as JSON lines, on standard error or appended to a file. While a ProgressJson
 * lives, its Capture replaces the buffer of std::cerr, so text written there by other code is
 * gathered into lines and comes back through text() as notes or warnings. The start, frame, text
 * and summary events end in line(), which writes and flushes. The time of the first frame, kept by
 * frame(), separates warm-up from the steady rate in both the frame lines and the summary.
 */
#include "tools/farm/ProgressJson.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

#include "tools/farm/Json.h"
#include "tools/media/Failure.h"

namespace zarvik::tool {

// The first frame and the time up to it are left out of the rate. With 11 of 21 frames done after
// 12 seconds and the first at 2, that is 10 frames in 10 seconds: 1 fps and 10 seconds left. At
// the first frame itself no steady time has passed, so the plain average serves.
Pace pace(int done, int total, double seconds, double firstFrameSeconds) {
  Pace p;
  const double steady = seconds - firstFrameSeconds;
  if (done > 1 && firstFrameSeconds >= 0 && steady > 0)
    p.fps = (done - 1) / steady;
  else if (seconds > 0)
    p.fps = done / seconds;
  if (total > 0 && done >= total)
    p.secondsLeft = 0;
  else if (total > 0 && p.fps > 0)
    p.secondsLeft = (total - done) / p.fps;
  return p;
}

namespace {

std::string hostName() {
  char name[256] = {};
  // The last byte is never handed out and stays zero, so a truncated name is still terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

const std::string programPrefix = "zarvik-render: ";

} // namespace

// Stands in for std::cerr's buffer: collects each line and hands it on.
class ProgressJson::Capture : public std::streambuf {
public:
  explicit Capture(ProgressJson &owner) : owner(owner), saved(std::cerr.rdbuf(this)) {}
  ~Capture() override {
    std::cerr.rdbuf(saved);
    if (!pending.empty()) owner.text(pending);
  }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  // The text as it is, on standard error.
  void passOn(const std::string &text) { saved->sputn(text.data(), std::streamsize(text.size())); }

protected:
  // No put area is set, so single characters arrive here and take the same path as longer text.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    // Held for the whole call, so threads writing to std::cerr cannot alter pending at the same
    // time.
    std::lock_guard<std::mutex> lock(mutex);
    for (std::streamsize i = 0; i < n; ++i) {
      if (s[i] != '\n') {
        pending += s[i];
        continue;
      }
      owner.text(pending);
      pending.clear();
    }
    return n;
  }

private:
  ProgressJson &owner;
  std::streambuf *saved;
  std::mutex mutex;
  std::string pending;
};

ProgressJson::ProgressJson(const std::string &path, Clock::time_point started, int chunk,
                           int chunks)
    : out(path.empty() ? stderr : std::fopen(path.c_str(), "a")), owned(!path.empty()),
      started(started), chunk(chunk), chunks(chunks) {
  if (!out)
    throw Failure("cannot write the progress file " + path + ": " + std::strerror(errno),
                  writeFailureCode(errno));
  // Comes last, so a failed open throws while std::cerr still has its own buffer.
  capture = std::make_unique<Capture>(*this);
}

ProgressJson::~ProgressJson() {
  // std::cerr gets its buffer back before the file closes, so later messages cannot reach a closed
  // file.
  capture.reset();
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
  JsonObject o;
  o.add("event", "start").add("host", hostName()).add("pid", int(::getpid()));
  if (chunks > 0) o.add("chunk", chunk).add("chunks", chunks);
  o.add("first", range.first);
  if (total > 0)
    o.add("last", range.last).add("total", total);
  else // a stream: its end is not known yet
    o.addJson("last", "null").addJson("total", "null");
  line(o.add("seconds", elapsed()).text());
}

void ProgressJson::frame(int frame, int done, int total) {
  const double seconds = elapsed();
  // Set once; pace() and summary() measure the steady rate from here.
  if (firstFrame < 0) firstFrame = seconds;
  const Pace p = pace(done, total, seconds, firstFrame);
  JsonObject o;
  o.add("event", "frame").add("frame", frame).add("done", done);
  if (total > 0)
    o.add("total", total);
  else
    o.addJson("total", "null");
  o.add("seconds", seconds).add("fps", p.fps);
  if (p.secondsLeft >= 0)
    o.add("seconds_left", p.secondsLeft);
  else
    o.addJson("seconds_left", "null");
  line(o.text());
}

void ProgressJson::text(const std::string &text) {
  // True only when the prefix stands at the very start; it is then cut from the message.
  const bool warning = text.rfind(programPrefix, 0) == 0;
  line(JsonObject()
           .add("event", warning ? "warning" : "note")
           .add("message", warning ? text.substr(programPrefix.size()) : text)
           .add("seconds", elapsed())
           .text());
  if (owned) capture->passOn(text + "\n");
}

void ProgressJson::error(const std::string &message) {
  // Bypasses std::cerr, where the message would be captured and reported as a warning too.
  if (owned) capture->passOn(programPrefix + message + "\n");
}

void ProgressJson::summary(const RunSummary &run) {
  const double seconds = elapsed();
  // Stays 0 if no frame came out; warmup_seconds below then covers the whole run.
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
