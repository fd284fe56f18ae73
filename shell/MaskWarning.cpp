/*
 * Finds out whether a mask selects anything in the render window and keeps one persistent warning
 * in step with the answer. maskUse scans the mask rows in parallel; followMask takes its verdict
 * after the render and posts or clears through the message suite. The instance's maskWarningShown
 * flag links one render to the next, and its atomic exchange lets one of several renders act on a
 * change.
 */
#include "shell/MaskWarning.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "parallel/Parallel.h"

namespace zarvik::shell {
namespace {

constexpr const char *emptyMaskText =
    "Zarvik: the mask is zero everywhere in this frame, so it selects nothing. It probably "
    "reads alpha from a source without alpha: choose one of the source's colour channels as the "
    "mask channel, or give the source an alpha.";

std::int32_t clampTo(std::int64_t v, std::int32_t size) {
  return std::int32_t(std::clamp<std::int64_t>(v, 0, size));
}

} // namespace

MaskUse maskUse(const Frame &mask, const OfxRectI &origin, const OfxRectI &window,
                OfxImageEffectHandle effect) {
  const std::int32_t c0 = clampTo(std::int64_t(window.x1) - origin.x1, mask.width);
  const std::int32_t c1 = clampTo(std::int64_t(window.x2) - origin.x1, mask.width);
  const std::int32_t r0 = clampTo(std::int64_t(window.y1) - origin.y1, mask.height);
  const std::int32_t r1 = clampTo(std::int64_t(window.y2) - origin.y1, mask.height);
  if (c0 >= c1 || r0 >= r1) return MaskUse::Empty;
  std::atomic<bool> holds{false};
  parallelRows(r1 - r0, std::int64_t(c1 - c0) * (r1 - r0), hostAbort(effect),
               [&](std::int32_t i0, std::int32_t i1) {
                 // The flag is only ever raised, so relaxed order is enough; other jobs stop at
                 // their next row.
                 for (std::int32_t i = i0; i < i1 && !holds.load(std::memory_order_relaxed); ++i) {
                   const Pixel *row = mask.row(r0 + i);
                   // The matte is the alpha clamped to [0, 1]; NaN selects nothing.
                   if (std::any_of(row + c0, row + c1, [](const Pixel &p) { return p.a > 0; }))
                     holds.store(true, std::memory_order_relaxed);
                 }
               });
  return holds.load() ? MaskUse::Holds : MaskUse::Empty;
}

void followMask(Instance &inst, OfxImageEffectHandle effect, MaskUse use, bool errorCleared) {
  // This comes before the early returns, so that a still empty mask can post again.
  if (errorCleared) inst.maskWarningShown.store(false);
  if (use == MaskUse::Unknown) return;
  const HostSuites &set = suites();
  if (set.messageVersion < 2 || !set.messages->setPersistentMessage) return;
  if (use == MaskUse::Empty) {
    if (inst.maskWarningShown.exchange(true)) return;
    // A failed post lowers the flag, so a later render tries again.
    if (set.messages->setPersistentMessage(effect, ofx::MessageWarning, "", "%s", emptyMaskText) !=
        ofx::StatOK)
      inst.maskWarningShown.store(false);
    return;
  }
  if (!inst.maskWarningShown.exchange(false)) return;
  if (set.messages->clearPersistentMessage) set.messages->clearPersistentMessage(effect);
}

} // namespace zarvik::shell
