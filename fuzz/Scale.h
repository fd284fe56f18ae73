// How each facility's pixel-sized settings follow the render scale, written
// as a second render that must give the same bytes: a render at scale
// (sx, sy) against one at another scale with the lengths multiplied.
//
// Scales are powers of two (1/4 to 2), so every product below is exact. The
// relations hold only where the facility reads the scale through its
// lengths alone: a length n becomes round(n × s) (clamped to the frame,
// at least 1), and nothing else of the pass depends on the scale. Where a
// pass also scales a fixed constant (the scanline period, a bleed distance
// made from an amount), no setting can stand in for the scale; there the
// relation is the axis the facility must not read at all.
#pragma once

#include <cstddef>
#include <optional>

#include "abi/Ofx.h"

namespace fuzz {

enum class Axes {
  Neither,    // reads no scale at all
  Horizontal, // reads only the horizontal scale
  Vertical,   // reads only the vertical scale
  Both,       // one length, scaled per axis (a block grid)
  PerAxis,    // one length per axis
};

struct ScaledFacility {
  const char *name;
  const char *amount; // the setting that switches it on; null when the length does
  Axes axes;
  const char *length;  // the pixel-sized setting; null when there is none
  const char *lengthY; // PerAxis: the vertical one
  bool whole;          // an integer setting
  double low, high;    // the values the setting takes and that keep the facility on
  const char *choice;  // a choice fixed for the facility (null: none)
  int options[4];      // its values, the first count of them
  int count;
  const char *also; // Both: a second length that follows the scale as length does
  double alsoLow, alsoHigh;
};

extern const ScaledFacility scaledFacilities[];
extern const std::size_t scaledFacilityCount;

// The render to compare a render at scale with: its scale and lengths.
struct Reference {
  OfxPointD scale;
  double length, lengthY, also;
};

// The exact counterpart of a render of f at scale with these lengths, for a
// source frame of width × height; none where the lengths it needs fall
// outside the setting's values, or where it is the same render.
std::optional<Reference> reference(const ScaledFacility &f, OfxPointD scale, double length,
                                   double lengthY, double also, int width, int height);

} // namespace fuzz
