// SIGINT and SIGTERM ask the render to stop at the next frame, so that the
// normal failure path removes every unfinished output file.
#pragma once

#include "tools/media/Failure.h"

namespace zarvik::tool {

struct Interrupted : Failure {
  explicit Interrupted(const std::string &what) : Failure(what, ExitCode::Interrupted) {}
};

// Installs the handlers (no restart of interrupted calls: a blocked pipe
// transfer returns and the render loop sees the request).
void catchInterrupts();
// The signal received, or 0.
int interruptSignal();
// Throws Interrupted when a signal was received.
void checkInterrupt();

} // namespace zarvik::tool
