// The settings fields by parameter name, for tests that compare host
// parameters with settings records (every field has its parameter's name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Settings.h"

namespace zarvik::test {

struct SettingsField {
  const char *name;
  double Settings::*d;
  std::int32_t Settings::*i;
  double get(const Settings &s) const { return d ? s.*d : double(s.*i); }
};

inline SettingsField field(const char *name, double Settings::*d) { return {name, d, nullptr}; }
inline SettingsField field(const char *name, std::int32_t Settings::*i) {
  return {name, nullptr, i};
}

#define F(n) field(#n, &Settings::n)
// clang-format off
inline const std::vector<SettingsField> settingsFields = {
    F(mix), F(sort), F(low), F(high), F(mosh), F(tear), F(wobble), F(bleed), F(scanlines), F(noise),
    F(dropout), F(rgb), F(direction), F(span), F(block), F(delay), F(pixelSize), F(levels), F(seed),
    F(hold), F(sortKey), F(sortBreak), F(thresholdDrift), F(thresholdSpeed), F(curve),
    F(motionMosh), F(motionTrail), F(motionSearch), F(freeze), F(freezeRecovery), F(freezePeriod),
    F(freezeMode), F(burstMode), F(burstPeriod), F(burstAttack), F(burstSustain), F(burstDecay),
    F(burstOffset), F(burstChance), F(signalLoss), F(roll), F(lineRepeat), F(blackout),
    F(signalPeriod), F(feedback), F(feedbackDecay), F(feedbackZoom), F(feedbackRotate),
    F(feedbackX), F(feedbackY), F(feedbackTaps), F(feedbackStep), F(compression), F(chromaBlocks),
    F(ringing), F(stale), F(codecBlock), F(cadence), F(cadenceMode), F(cadencePeriod),
    F(cadenceJump), F(redRate), F(greenRate), F(blueRate), F(selection), F(invertSelection),
    F(selectLow), F(selectHigh), F(softness), F(keyR), F(keyG), F(keyB), F(keyTolerance),
    F(orderCadence), F(orderTemporal), F(orderFeedback), F(orderSort), F(orderWarp),
    F(orderAnalogue), F(orderCompression), F(orderResolution), F(lockTiming), F(lockColour),
    F(lockStructure), F(variation), F(mutation), F(melt), F(meltDistance), F(crtCurvature),
    F(crtVignette), F(channelDrop), F(dither), F(meltAxis), F(cutGuard), F(historyLimit),
    F(debugMode), F(presetChoice), F(cutThreshold), F(motionConfidence), F(maskCenterX),
    F(maskCenterY), F(maskWidth), F(maskHeight), F(maskRotation)
};
// clang-format on
#undef F

inline const SettingsField *findField(const std::string &name) {
  for (const SettingsField &f : settingsFields)
    if (name == f.name) return &f;
  return nullptr;
}

} // namespace zarvik::test
