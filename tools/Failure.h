// The one kind of error the tool reports: a single line naming the cause, and
// a non-zero exit.
#pragma once

#include <stdexcept>

namespace zarvik::tool {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace zarvik::tool
