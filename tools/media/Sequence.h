// Numbered image sequences named by a printf-style pattern ("shot.%04d.png").
#pragma once

#include <string>
#include <vector>

namespace zarvik::tool {

struct Pattern {
  std::string prefix;    // text before the frame number
  std::string suffix;    // text after it
  int digits = 0;        // zero-padded width, 0 for none
  bool numbered = false; // false: a single file named prefix
  int offset = 0;        // added to a frame to give its number in the name

  std::string name(int frame) const;
};

// Accepts one %d or %0Nd (N from 1 to 9), or a run of N '#' for %0Nd; %%
// stands for a percent sign.
// Throws Failure for anything else.
Pattern parsePattern(const std::string &text);
// Frame numbers of the existing files that match, in increasing order.
std::vector<int> findFrames(const Pattern &pattern);
// Whether a file name (without folder) is one of the pattern's frames.
bool namesFrame(const Pattern &pattern, const std::string &fileName);

} // namespace zarvik::tool
