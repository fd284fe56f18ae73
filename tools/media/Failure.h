// The one kind of error the tool reports: a single line naming the cause, and
// an exit code saying what kind of failure it was.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include "tools/media/ExitCodes.h"

namespace zarvik::tool {

struct Failure : std::runtime_error {
  explicit Failure(const std::string &what, ExitCode code = ExitCode::Failed)
      : std::runtime_error(what), code(code) {}
  ExitCode code;
};

// A mistake on the command line (exit code 2).
struct UsageError : Failure {
  explicit UsageError(const std::string &what) : Failure(what, ExitCode::Usage) {}
};

// A failed write by its errno value: refused for good (no permission, a
// read-only file system), or something that may pass (a full disk).
inline ExitCode writeFailureCode(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? ExitCode::Unwritable
                                                             : ExitCode::WriteFailed;
}

// Runs f; a Failure that does not yet say what kind it is leaves as `code`.
// Lets the edges of the program (reading the input, writing the output)
// classify what the layers beneath them throw.
template <class F> decltype(auto) failingAs(ExitCode code, F &&f) {
  try {
    return std::forward<F>(f)();
  } catch (Failure &e) {
    if (e.code == ExitCode::Failed) e.code = code;
    throw;
  }
}

} // namespace zarvik::tool
