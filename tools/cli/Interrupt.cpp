/*
 * Records SIGINT or SIGTERM in a flag that ordinary code polls, so the exception is thrown there
 * and not inside a signal handler.
 */
#include "tools/cli/Interrupt.h"

#include <csignal>
#include <cstring>
#include <string>

namespace zarvik::tool {

namespace {

// Written only by the signal handler.
volatile std::sig_atomic_t received = 0;

extern "C" void onSignal(int signal) { received = signal; }

} // namespace

void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return received; }

// The flag is never reset, so after a signal each later call throws too.
void checkInterrupt() {
  if (received != 0)
    throw Interrupted(std::string("stopped by ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
}

} // namespace zarvik::tool
