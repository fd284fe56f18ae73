#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarvik {

// Every settings field, once: its type (double, or a 32-bit integer for
// integer, choice and boolean parameters), its name (the parameter's name)
// and its default. The record, the
// field table below, the field enumeration and the parameter count all come
// from this list; the shell's parameter table is checked against it when it
// compiles.
// clang-format off
#define ZARVIK_SETTINGS_FIELDS(X) \
  X(double, mix, 1) \
  X(double, sort, 0) \
  X(double, low, 0.1) \
  X(double, high, 0.9) \
  X(double, mosh, 0) \
  X(double, tear, 0) \
  X(double, wobble, 0) \
  X(double, bleed, 0) \
  X(double, scanlines, 0) \
  X(double, noise, 0) \
  X(double, dropout, 0) \
  X(double, rgb, 0) \
  X(std::int32_t, direction, 0) \
  X(std::int32_t, span, 128) \
  X(std::int32_t, block, 32) \
  X(std::int32_t, delay, 3) \
  X(std::int32_t, pixelSize, 1) \
  X(std::int32_t, levels, 256) \
  X(std::int32_t, seed, 1) \
  X(std::int32_t, hold, 1) \
  X(std::int32_t, sortKey, 0) \
  X(double, sortBreak, 0) \
  X(double, thresholdDrift, 0) \
  X(double, thresholdSpeed, 0.1) \
  X(double, curve, 24) \
  X(double, motionMosh, 0) \
  X(double, motionTrail, 3) \
  X(std::int32_t, motionSearch, 12) \
  X(double, freeze, 0) \
  X(double, freezeRecovery, 0.2) \
  X(std::int32_t, freezePeriod, 12) \
  X(std::int32_t, freezeMode, 0) \
  X(std::int32_t, burstMode, 0) \
  X(std::int32_t, burstPeriod, 48) \
  X(std::int32_t, burstAttack, 2) \
  X(std::int32_t, burstSustain, 4) \
  X(std::int32_t, burstDecay, 6) \
  X(std::int32_t, burstOffset, 0) \
  X(double, burstChance, 0.5) \
  X(double, signalLoss, 0) \
  X(double, roll, 0) \
  X(double, lineRepeat, 0) \
  X(double, blackout, 0.7) \
  X(std::int32_t, signalPeriod, 48) \
  X(double, feedback, 0) \
  X(double, feedbackDecay, 0.65) \
  X(double, feedbackZoom, 2) \
  X(double, feedbackRotate, 0) \
  X(double, feedbackX, 0) \
  X(double, feedbackY, 0) \
  X(std::int32_t, feedbackTaps, 3) \
  X(std::int32_t, feedbackStep, 2) \
  X(double, compression, 0) \
  X(double, chromaBlocks, 0) \
  X(double, ringing, 0) \
  X(double, stale, 0) \
  X(std::int32_t, codecBlock, 16) \
  X(double, cadence, 0) \
  X(std::int32_t, cadenceMode, 0) \
  X(std::int32_t, cadencePeriod, 4) \
  X(std::int32_t, cadenceJump, 3) \
  X(std::int32_t, redRate, 1) \
  X(std::int32_t, greenRate, 1) \
  X(std::int32_t, blueRate, 1) \
  X(std::int32_t, selection, 0) \
  X(std::int32_t, invertSelection, 0) \
  X(double, selectLow, 0) \
  X(double, selectHigh, 1) \
  X(double, softness, 0.05) \
  X(double, keyR, 1) \
  X(double, keyG, 0) \
  X(double, keyB, 0) \
  X(double, keyTolerance, 0.3) \
  X(std::int32_t, orderCadence, 0) \
  X(std::int32_t, orderTemporal, 1) \
  X(std::int32_t, orderFeedback, 2) \
  X(std::int32_t, orderSort, 3) \
  X(std::int32_t, orderWarp, 4) \
  X(std::int32_t, orderAnalogue, 5) \
  X(std::int32_t, orderCompression, 6) \
  X(std::int32_t, orderResolution, 7) \
  X(std::int32_t, lockTiming, 1) \
  X(std::int32_t, lockColour, 0) \
  X(std::int32_t, lockStructure, 0) \
  X(std::int32_t, variation, 0) \
  X(double, mutation, 0.35) \
  X(double, melt, 0) \
  X(double, meltDistance, 120) \
  X(double, crtCurvature, 0) \
  X(double, crtVignette, 0) \
  X(double, channelDrop, 0) \
  X(double, dither, 0) \
  X(std::int32_t, meltAxis, 0) \
  X(std::int32_t, cutGuard, 0) \
  X(std::int32_t, historyLimit, 12) \
  X(std::int32_t, debugMode, 0) \
  X(std::int32_t, presetChoice, 0) \
  X(double, cutThreshold, 0.5) \
  X(double, motionConfidence, 0) \
  X(double, maskCenterX, 0.5) \
  X(double, maskCenterY, 0.5) \
  X(double, maskWidth, 0.5) \
  X(double, maskHeight, 0.5) \
  X(double, maskRotation, 0)
// clang-format on

// The value of every non-button parameter at one time. Fields carry the
// parameter names; lengths are in full-resolution pixels, times in frames.
// Booleans and choices are stored as their integer value; engine/Choices.h
// names the options.
struct Settings {
#define ZARVIK_FIELD(type, name, value) type name = value;
  ZARVIK_SETTINGS_FIELDS(ZARVIK_FIELD)
#undef ZARVIK_FIELD

  bool operator==(const Settings &) const = default;
};

// The fields by position in the list.
enum class Field : std::uint8_t {
#define ZARVIK_FIELD(type, name, value) name,
  ZARVIK_SETTINGS_FIELDS(ZARVIK_FIELD)
#undef ZARVIK_FIELD
};

// One field of the record: exactly one of the two members is set.
struct FieldRef {
  const char *name;
  double Settings::*real;
  std::int32_t Settings::*integer;

  constexpr double get(const Settings &s) const { return real ? s.*real : double(s.*integer); }
  constexpr void copy(Settings &to, const Settings &from) const {
    if (real)
      to.*real = from.*real;
    else
      to.*integer = from.*integer;
  }
};

constexpr FieldRef fieldRef(const char *name, double Settings::*real) {
  return {name, real, nullptr};
}
constexpr FieldRef fieldRef(const char *name, std::int32_t Settings::*integer) {
  return {name, nullptr, integer};
}

// Every field in list order; settingsFields[std::size_t(Field::x)] is x.
inline constexpr std::array settingsFields{
#define ZARVIK_FIELD(type, name, value) fieldRef(#name, &Settings::name),
    ZARVIK_SETTINGS_FIELDS(ZARVIK_FIELD)
#undef ZARVIK_FIELD
};

inline constexpr std::size_t settingsFieldCount = settingsFields.size();

constexpr const FieldRef &fieldRef(Field f) { return settingsFields[std::size_t(f)]; }

} // namespace zarvik
