// The effects of the classic damage pass, in their fixed order; internal to
// the pass and its tests.
#pragma once

#include <cstdint>

#include "engine/Frame.h"
#include "engine/RowPass.h"
#include "engine/Settings.h"
#include "engine/Vector.h"

namespace zarvik::classic {

// Values shared by every effect of one call.
struct Pass {
  std::int32_t width;
  std::int32_t height;
  std::uint32_t frameKey;
  double time;
  double scaleX;
  double scaleY;
  const Abort &abort;

  std::int64_t cost() const { return std::int64_t(width) * height; }
};

// Key of every random decision; changes only every `hold` frames.
std::uint32_t frameKey(const Settings &s, double time);

// history has the frame's size.
void blockMosh(Frame &frame, const FrameView &history, const Settings &s, const Pass &pass);
void lineSort(Frame &frame, const Settings &s, const Pass &pass);
void tearAndWobble(Frame &frame, const Settings &s, const Pass &pass);
// Works in place; scratch is left alone.
void analogue(Frame &frame, Frame &scratch, const Settings &s, const Pass &pass);
void pixelate(Frame &frame, const Settings &s, const Pass &pass);
// input is the untouched copy of the frame, needed when `mix` < 1.
void quantiseAndMix(Frame &frame, const Frame *input, const Settings &s, const Pass &pass);

// The same with the loop of the given width (the widest that runs when it
// does not), for the tests that compare the loops.
void analogue(Frame &frame, Frame &scratch, const Settings &s, const Pass &pass, simd::Width width);
void pixelate(Frame &frame, const Settings &s, const Pass &pass, simd::Width width);
void quantiseAndMix(Frame &frame, const Frame *input, const Settings &s, const Pass &pass,
                    simd::Width width);
// The damages that read only the row they write, as row passes; each gives
// the same rows as its whole-frame form. The pass is copied.
RowPass tearAndWobbleRows(const Settings &s, const Pass &pass);
RowPass analogueRows(const Settings &s, const Pass &pass);
RowPass analogueRows(const Settings &s, const Pass &pass, simd::Width width);
// Quantisation alone, without the mix.
RowPass quantiseRows(const Settings &s, const Pass &pass);

} // namespace zarvik::classic
