#pragma once

#include <cstdint>

namespace zarvik {

// The value of every non-button parameter at one time. Fields carry the
// parameter names; lengths are in full-resolution pixels, times in frames.
// Booleans and choices are stored as their integer value; engine/Choices.h
// names the options.
struct Settings {
  double mix = 1;
  double sort = 0;
  double low = 0.1;
  double high = 0.9;
  double mosh = 0;
  double tear = 0;
  double wobble = 0;
  double bleed = 0;
  double scanlines = 0;
  double noise = 0;
  double dropout = 0;
  double rgb = 0;
  std::int32_t direction = 0;
  std::int32_t span = 128;
  std::int32_t block = 32;
  std::int32_t delay = 3;
  std::int32_t pixelSize = 1;
  std::int32_t levels = 256;
  std::int32_t seed = 1;
  std::int32_t hold = 1;
  std::int32_t sortKey = 0;
  double sortBreak = 0;
  double thresholdDrift = 0;
  double thresholdSpeed = 0.1;
  double curve = 24;
  double motionMosh = 0;
  double motionTrail = 3;
  std::int32_t motionSearch = 12;
  double freeze = 0;
  double freezeRecovery = 0.2;
  std::int32_t freezePeriod = 12;
  std::int32_t freezeMode = 0;
  std::int32_t burstMode = 0;
  std::int32_t burstPeriod = 48;
  std::int32_t burstAttack = 2;
  std::int32_t burstSustain = 4;
  std::int32_t burstDecay = 6;
  std::int32_t burstOffset = 0;
  double burstChance = 0.5;
  double signalLoss = 0;
  double roll = 0;
  double lineRepeat = 0;
  double blackout = 0.7;
  std::int32_t signalPeriod = 48;
  double feedback = 0;
  double feedbackDecay = 0.65;
  double feedbackZoom = 2;
  double feedbackRotate = 0;
  double feedbackX = 0;
  double feedbackY = 0;
  std::int32_t feedbackTaps = 3;
  std::int32_t feedbackStep = 2;
  double compression = 0;
  double chromaBlocks = 0;
  double ringing = 0;
  double stale = 0;
  std::int32_t codecBlock = 16;
  double cadence = 0;
  std::int32_t cadenceMode = 0;
  std::int32_t cadencePeriod = 4;
  std::int32_t cadenceJump = 3;
  std::int32_t redRate = 1;
  std::int32_t greenRate = 1;
  std::int32_t blueRate = 1;
  std::int32_t selection = 0;
  std::int32_t invertSelection = 0;
  double selectLow = 0;
  double selectHigh = 1;
  double softness = 0.05;
  double keyR = 1;
  double keyG = 0;
  double keyB = 0;
  double keyTolerance = 0.3;
  std::int32_t orderCadence = 0;
  std::int32_t orderTemporal = 1;
  std::int32_t orderFeedback = 2;
  std::int32_t orderSort = 3;
  std::int32_t orderWarp = 4;
  std::int32_t orderAnalogue = 5;
  std::int32_t orderCompression = 6;
  std::int32_t orderResolution = 7;
  std::int32_t lockTiming = 1;
  std::int32_t lockColour = 0;
  std::int32_t lockStructure = 0;
  std::int32_t variation = 0;
  double mutation = 0.35;
  double melt = 0;
  double meltDistance = 120;
  double crtCurvature = 0;
  double crtVignette = 0;
  double channelDrop = 0;
  double dither = 0;
  std::int32_t meltAxis = 0;
  std::int32_t cutGuard = 0;
  std::int32_t historyLimit = 12;
  std::int32_t debugMode = 0;
  std::int32_t presetChoice = 0;
  double cutThreshold = 0.5;
  double motionConfidence = 0;
  double maskCenterX = 0.5;
  double maskCenterY = 0.5;
  double maskWidth = 0.5;
  double maskHeight = 0.5;
  double maskRotation = 0;

  bool operator==(const Settings &) const = default;
};

} // namespace zarvik
