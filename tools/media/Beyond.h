// Whether a limited-range source has shown codes above white or below
// black as its frames were read: the reader marks it, and an output that
// cannot keep them says so once, after writing.
#pragma once

#include <atomic>

namespace zarvik::tool {

struct BeyondWhite {
  std::atomic<bool> seen{false};
};

} // namespace zarvik::tool
