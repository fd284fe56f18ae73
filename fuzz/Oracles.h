// Checks the harness makes after every action, each computed from the
// inputs alone and not from the code under test: which statuses an action
// may answer, which output bytes a render may write, and what an identity
// render must write.
#pragma once

#include <cstddef>
#include <vector>

#include "host/Host.h"

namespace fuzz {

[[noreturn]] void fail(const char *what, long detail = 0);

// The actions the harness sends, each with its own table of statuses.
enum class Action {
  Load,
  Create, // Describe, DescribeInContext and CreateInstance
  Render,
  IsIdentity,
  FramesNeeded,
  InstanceChanged,
  ClipPreferences,
  Unhandled, // Begin/EndInstanceChanged and actions the plug-in does not know
  NullAction,
  Destroy,
  Unload,
};

// Whether the action may answer s. injected: the statuses of the host faults
// that may fire, which the plug-in passes on unchanged.
bool allowed(Action action, OfxStatus s, const std::vector<OfxStatus> &injected);

// The output pixels a render writes: the render window clipped to the
// output bounds.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
Region writtenRegion(const OfxRectI &window, const OfxRectI &bounds);

// The first byte outside region (row padding and slack included) that no
// longer holds guard, as an offset into the output's memory; -1 when none.
long touchedOutside(const ofxhost::Image &output, const Region &region, unsigned char guard);

// Whether the two outputs hold the same bytes at every pixel of region.
bool sameInside(const ofxhost::Image &a, const ofxhost::Image &b, const Region &region);

// The bytes pixel (x, y) of output must hold where the render leaves the
// source unchanged: the source bytes when the render copied the source
// (copied), else the source pixel converted to premultiplied float and
// written in output's format (transparent black outside the source).
// Writes them to out and returns their number.
std::size_t sourcePixel(const ofxhost::Image &source, const ofxhost::Image &output, int x, int y,
                        bool copied, unsigned char out[16]);

// The extent of a render whose facilities keep every pixel's alpha above 0
// where the source's is (the harness paints alpha 1 or 0.5, history alike):
// inside the source's region every pixel of region has alpha, outside it
// every pixel is blank. The row of the first pixel that breaks this, or
// INT_MIN when none does; opaque outputs are checked outside it only.
int outsideExtent(const ofxhost::Image &source, const ofxhost::Image &output, const Region &region);

// Whether a render with these formats copies the source bytes on an identity.
bool copiesSource(const ofxhost::ImageFormat &source, const ofxhost::ImageFormat &output);

// The selection controls of a render, in the processed-image view.
struct Selection {
  int mode = 0;
  bool invert = false;
  double softness = 0, centreX = 0, centreY = 0, width = 0, height = 0, rotation = 0;
  const ofxhost::Image *mask = nullptr; // the external mask, when the render has one
};

// Whether the selection matte is exactly 0 at canvas pixel (x, y) of source,
// so that the render must leave the source pixel there unchanged; false when
// the harness cannot tell.
bool unselected(const Selection &selection, const ofxhost::Image &source, int x, int y);

} // namespace fuzz
