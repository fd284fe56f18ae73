// The names closest to a mistyped one, for the hint of a usage mistake.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zarvik::tool {

// Up to `count` names closest to `name` (edit distance, ignoring case).
std::vector<std::string> closestNames(const std::string &name,
                                      const std::vector<std::string> &candidates,
                                      std::size_t count = 3);

} // namespace zarvik::tool
