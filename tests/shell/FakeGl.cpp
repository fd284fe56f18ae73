/*
 * Keeps one process-wide record of what GL calls did: glColor4f and glLineWidth set the current
 * state, glBegin copies it into a new block, and glVertex2d adds points to the newest block.
 */
#include "tests/shell/FakeGl.h"

namespace zarvik::test {

GlRecord &glRecord() {
  static GlRecord record;
  return record;
}

} // namespace zarvik::test

using zarvik::test::glRecord;

extern "C" {

void glPushAttrib(unsigned) { ++glRecord().depth; }

void glPopAttrib() {
  if (--glRecord().depth < 0) ++glRecord().unbalanced;
}

void glEnable(unsigned) {}

void glBlendFunc(unsigned, unsigned) {}

void glColor4f(float r, float g, float b, float a) { glRecord().colour = {r, g, b, a}; }

void glLineWidth(float width) { glRecord().lineWidth = width; }

void glBegin(unsigned mode) {
  auto &r = glRecord();
  if (r.inBlock) ++r.unbalanced;
  r.inBlock = true;
  r.blocks.push_back({mode, r.colour, r.lineWidth, {}});
}

void glVertex2d(double x, double y) {
  auto &r = glRecord();
  if (!r.inBlock) {
    ++r.unbalanced;
    // The stray vertex is dropped, since back() on an empty vector is undefined.
    return;
  }
  r.blocks.back().points.push_back({x, y});
}

void glEnd() {
  auto &r = glRecord();
  if (!r.inBlock) ++r.unbalanced;
  r.inBlock = false;
}

} // extern "C"
