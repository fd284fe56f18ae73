// Standard input copied to a temporary file, so that a stream can be probed
// and then decoded like any video file.
#pragma once

#include <string>

namespace zarvik::tool {

class SpooledInput {
public:
  // Copies all of standard input; throws Failure.
  SpooledInput();
  ~SpooledInput();
  SpooledInput(const SpooledInput &) = delete;
  SpooledInput &operator=(const SpooledInput &) = delete;
  const std::string &path() const { return file; }

private:
  std::string file;
};

} // namespace zarvik::tool
