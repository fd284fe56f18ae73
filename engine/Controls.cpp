// The controls that act only under some values of another control.
#include "engine/Controls.h"

#include <algorithm>
#include <cstdint>

#include "engine/Choices.h"

namespace zarvik {
namespace {

using F = Field;

SelectionMode selectionOf(double v) { return SelectionMode(std::int32_t(v)); }

bool gated(double mode) { return BurstMode(std::int32_t(mode)) != BurstMode::Continuous; }

bool randomCycles(double mode) { return BurstMode(std::int32_t(mode)) == BurstMode::SeededRandom; }

// Below 256 levels the picture is quantised, and dithered before it.
bool quantised(double levels) { return levels < 256; }

bool measuresRange(double mode) {
  return selectionOf(mode) == SelectionMode::LuminanceRange ||
         selectionOf(mode) == SelectionMode::MotionAmount;
}

bool measuresColour(double mode) { return selectionOf(mode) == SelectionMode::ColourDistance; }

bool isShape(double mode) {
  return selectionOf(mode) == SelectionMode::Ellipse ||
         selectionOf(mode) == SelectionMode::Rectangle;
}

// Every measured selection has a feathered edge; the whole image and an
// external mask have none.
bool feathered(double mode) { return measuresRange(mode) || measuresColour(mode) || isShape(mode); }

} // namespace

// clang-format off
constexpr std::array<ControlRule, controlRuleCount> controlRules{{
  {F::burstMode, gated, {F::burstPeriod, F::burstAttack, F::burstSustain, F::burstDecay, F::burstOffset}},
  {F::burstMode, randomCycles, {F::burstChance}},
  {F::levels, quantised, {F::dither}},
  {F::selection, measuresRange, {F::selectLow, F::selectHigh}},
  {F::selection, measuresColour, {F::keyR, F::keyG, F::keyB, F::keyTolerance}},
  {F::selection, isShape, {F::maskCenterX, F::maskCenterY, F::maskWidth, F::maskHeight, F::maskRotation}},
  {F::selection, feathered, {F::softness}},
}};
// clang-format on

namespace {

// A control has at most one rule, and no governor is governed itself.
constexpr bool oneRulePerControl() {
  FieldSet seen;
  for (const ControlRule &r : controlRules) {
    if (!(seen & r.controls).empty()) return false;
    seen = seen | r.controls;
  }
  return std::none_of(controlRules.begin(), controlRules.end(),
                      [&](const ControlRule &r) { return seen.has(r.governor); });
}

static_assert(oneRulePerControl(), "a control needs at most one rule, and governors none");

} // namespace

bool controlActs(Field control, const Settings &s) {
  for (const ControlRule &r : controlRules)
    if (r.controls.has(control)) return r.acts(fieldRef(r.governor).get(s));
  return true;
}

} // namespace zarvik
