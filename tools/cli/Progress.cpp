/*
 * Redraws one line on standard error, each draw returning to the start of the line. The rate and
 * time left come from pace(), fed with the seconds since construction.
 */
#include "tools/cli/Progress.h"

#include <unistd.h>

#include <cstdio>

#include "tools/farm/ProgressJson.h"

namespace zarvik::tool {

bool progressWanted() { return ::isatty(STDERR_FILENO) == 1; }

Progress::Progress(int total, bool enabled) : total(total), enabled(enabled) {}

Progress::~Progress() { finish(); }

void Progress::update(int done) {
  if (!enabled) return;
  const Clock::time_point now = Clock::now();
  // Draws closer than 100 ms apart are dropped, except once done reaches the total, so the final
  // count still shows.
  if (done < total && now - lastDraw < std::chrono::milliseconds(100)) return;
  lastDraw = now;
  const double seconds = std::chrono::duration<double>(now - start).count();
  if (done > 0 && firstFrame < 0) firstFrame = seconds;
  const Pace p = pace(done, total, seconds, firstFrame);
  const int left = p.secondsLeft > 0 ? int(p.secondsLeft + 0.5) : 0;
  std::fprintf(stderr, "\rframe %d/%d  %.1f fps  %d:%02d left ", done, total, p.fps, left / 60,
               left % 60);
  std::fflush(stderr);
  drawn = true;
}

void Progress::finish() {
  // Clearing drawn below keeps the destructor from ending the line a second time.
  if (!drawn) return;
  std::fputc('\n', stderr);
  drawn = false;
}

} // namespace zarvik::tool
