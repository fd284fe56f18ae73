// The exit codes of zarvik-render, one per kind of failure, so that a
// scheduler can tell what is worth retrying: a usage mistake or a missing
// input fails again, a full disk or a lack of memory may not elsewhere.
#pragma once

namespace zarvik::tool {

enum class ExitCode : int {
  Success = 0,
  Failed = 1,          // anything not named below
  Usage = 2,           // a mistake on the command line
  InputUnreadable = 3, // a missing, unreadable or malformed input (or chunk)
  OutputExists = 4,    // the output exists and neither --overwrite nor --skip-existing
  WriteFailed = 5,     // the disk is full, or another write error that may pass
  OutOfMemory = 6,
  PluginRefused = 7, // the bundle is missing, or the plug-in failed an action
  // The output cannot be written and a retry will not help: no permission,
  // a read-only file system.
  Unwritable = 8,
  // Stopped by SIGINT or SIGTERM: the program exits with 128 + the signal
  // number, 130 or 143 (see interruptedExit).
  Interrupted = 128,
};

// The exit code of a render stopped by a signal.
constexpr int interruptedExit(int signal) { return 128 + signal; }

} // namespace zarvik::tool
