/*
 * Applies the enabled frame damages in a fixed order: block mosh, line sort, tear and wobble,
 * analogue, pixelation, then quantisation with the mix. Each stage works on the pixels the one
 * before it left, so reordering them changes the picture. Both entry paths validate first and
 * share one Pass; the row form covers only settings whose damages stay within a row.
 */
#include "classic/Classic.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "classic/Effects.h"
#include "engine/Numeric.h"

namespace zarvik {
namespace classic {

std::uint32_t frameKey(const Settings &s, double time) {
  // A hold below 2 counts as 1, which also keeps the divisor above zero. With hold 3, times 0 to
  // 2.9 floor to 0 and share a key; time 3 starts the next.
  const double h = s.hold >= 2 ? s.hold : 1;
  return hash32(hash32(wrap32(std::floor(time / h))) ^ std::uint32_t(s.seed));
}

} // namespace classic

namespace {

void validate(const Frame &frame, double time, double scaleX, double scaleY) {
  if (frame.width <= 0 || frame.height <= 0 || frame.pixels.size() != frame.size())
    throw std::invalid_argument("Invalid source");
  const auto badScale = [](double v) { return !std::isfinite(v) || v <= 0 || v > 16; };
  if (!std::isfinite(time) || badScale(scaleX) || badScale(scaleY))
    throw std::invalid_argument("Invalid render scale/time");
}

bool anyEffect(const Settings &s) {
  return s.sort > 0 || s.mosh > 0 || s.tear > 0 || s.wobble > 0 || s.bleed > 0 || s.scanlines > 0 ||
         s.noise > 0 || s.dropout > 0 || s.rgb != 0 || s.levels < 256 || s.pixelSize >= 2;
}

bool analogueWanted(const Settings &s) {
  return s.rgb != 0 || s.bleed > 0 || s.scanlines > 0 || s.noise > 0 || s.dropout > 0;
}

// What every classic damage of this frame reads besides the settings.
classic::Pass passFor(const Frame &frame, const Settings &s, double time, double scaleX,
                      double scaleY, const Abort &abort) {
  return {.width = frame.width,
          .height = frame.height,
          .frameKey = classic::frameKey(s, time),
          .time = time,
          .scaleX = scaleX,
          .scaleY = scaleY,
          .abort = abort};
}

} // namespace

bool legacyRowLocal(const Settings &s) {
  // Negated tests let a NaN amount count as off, matching the plain comparisons in
  // processLegacyInPlace.
  return !(s.mosh > 0) && !(s.sort > 0) && !(s.pixelSize >= 2) && !(s.mix < 1);
}

RowPasses processLegacyRows(const Frame &frame, const Settings &s, double time, double scaleX,
                            double scaleY, const Abort &abort) {
  validate(frame, time, scaleX, scaleY);
  if (!legacyRowLocal(s)) return {};
  // Pass refers to abort rather than copying it, so abort must outlive the returned passes.
  const classic::Pass pass = passFor(frame, s, time, scaleX, scaleY, abort);
  RowPasses damages;
  if (s.tear > 0 || s.wobble > 0) damages.push_back(classic::tearAndWobbleRows(s, pass));
  if (analogueWanted(s)) damages.push_back(classic::analogueRows(s, pass));
  if (s.levels < 256) damages.push_back(classic::quantiseRows(s, pass));
  return damages;
}

void processLegacyInPlace(Frame &frame, const FrameView *history, const Settings &s, double time,
                          double scaleX, double scaleY, const Abort &abort, Frame &scratch) {
  validate(frame, time, scaleX, scaleY);
  if (abort && abort()) throw Cancelled{};
  if (s.mix <= 0 || !anyEffect(s)) return;

  std::optional<Frame> input;
  // Copied before the first damage, because the final mix blends back towards these pixels.
  if (s.mix < 1) input = frame;
  const classic::Pass pass = passFor(frame, s, time, scaleX, scaleY, abort);

  // history may be null, so fits has to be tested before the dereference.
  if (s.mosh > 0 && fits(history, frame)) classic::blockMosh(frame, *history, s, pass);
  if (s.sort > 0) classic::lineSort(frame, s, pass);
  if (s.tear > 0 || s.wobble > 0) classic::tearAndWobble(frame, s, pass);
  if (analogueWanted(s)) classic::analogue(frame, scratch, s, pass);
  if (s.pixelSize >= 2) classic::pixelate(frame, s, pass);
  // Also runs for the mix alone: levels 256 with mix 0.5 skips quantising and only blends.
  if (s.levels < 256 || s.mix < 1)
    classic::quantiseAndMix(frame, input ? &*input : nullptr, s, pass);
}

Frame processLegacy(const Frame &source, const Frame *history, const Settings &s, double time,
                    double scaleX, double scaleY, const Abort &abort) {
  Frame frame = source;
  std::optional<FrameView> view;
  if (history) view = FrameView(*history);
  Frame scratch;
  processLegacyInPlace(frame, view ? &*view : nullptr, s, time, scaleX, scaleY, abort, scratch);
  return frame;
}

} // namespace zarvik
