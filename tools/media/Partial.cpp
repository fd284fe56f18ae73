/*
 * Builds the hidden name an output is written under, marked with this machine and process,
 * replacing host name characters that could upset a file name.
 */
#include "tools/media/Partial.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>

namespace zarvik::tool {

std::string hostName() {
  // The spare byte keeps the name terminated even when gethostname cuts it short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  std::string out;
  for (unsigned char c : std::string(name))
    out.push_back(std::isalnum(c) || c == '-' || c == '.' ? char(c) : '_');
  return out.empty() ? "localhost" : out;
}

std::string partialName(const std::string &path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  return (p.parent_path() / ("." + p.stem().string() + partialMarker + hostName() + "-" +
                             std::to_string(::getpid()) + p.extension().string()))
      .string();
}

} // namespace zarvik::tool
