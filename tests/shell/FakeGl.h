// A recording stand-in for the OpenGL 1.x functions an overlay calls, exported
// from the test program so that the plug-in finds them in the process as it
// finds a host's OpenGL library (Linux only).
#pragma once

#include <vector>

#include "abi/Ofx.h"

namespace zarvik::test {

// One glBegin ... glEnd block with the colour and line width current at its
// glBegin.
struct GlBlock {
  unsigned mode = 0;
  OfxRGBAColourF colour{};
  float lineWidth = 1;
  std::vector<OfxPointD> points;
};

struct GlRecord {
  std::vector<GlBlock> blocks;
  int depth = 0;      // attribute pushes not popped
  int unbalanced = 0; // pops without a push, blocks not ended, vertices outside a block
  bool inBlock = false;
  OfxRGBAColourF colour{1, 1, 1, 1};
  float lineWidth = 1;
};

// What the functions recorded since the last clear.
GlRecord &glRecord();

} // namespace zarvik::test
