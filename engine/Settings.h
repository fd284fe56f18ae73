#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarvik {

// Who reads a settings field: the render itself (for whichever facilities
// run), one facility's pass (other facilities that read it too list it in
// their rows), or only the look commands.
enum class Owner : std::uint8_t {
  Render,
  Commands,
  Cadence,
  BlockMosh,
  MotionMosh,
  Freeze,
  Feedback,
  Sort,
  Warp,
  Tear,
  SyncLoss,
  Analogue,
  Signal,
  Compression,
  Resolution,
};

// Every settings field, once: its type (double, or a 32-bit integer for
// integer, choice and boolean parameters), its name (the parameter's name),
// its default and its owner. The record, the field table and enumeration
// below, the facilities' field lists and the parameter count all come from
// this list; the shell's parameter table is checked against it when it
// compiles.
// clang-format off
#define ZARVIK_SETTINGS_FIELDS(X) \
  X(double, mix, 1, Render) \
  X(double, sort, 0, Sort) \
  X(double, low, 0.1, Sort) \
  X(double, high, 0.9, Sort) \
  X(double, mosh, 0, BlockMosh) \
  X(double, tear, 0, Tear) \
  X(double, wobble, 0, Tear) \
  X(double, bleed, 0, Analogue) \
  X(double, scanlines, 0, Analogue) \
  X(double, noise, 0, Analogue) \
  X(double, dropout, 0, Analogue) \
  X(double, rgb, 0, Analogue) \
  X(std::int32_t, direction, 0, Sort) \
  X(std::int32_t, span, 128, Sort) \
  X(std::int32_t, block, 32, Render) \
  X(std::int32_t, delay, 3, BlockMosh) \
  X(std::int32_t, pixelSize, 1, Resolution) \
  X(std::int32_t, levels, 256, Resolution) \
  X(std::int32_t, seed, 1, Render) \
  X(std::int32_t, hold, 1, Render) \
  X(std::int32_t, sortKey, 0, Sort) \
  X(double, sortBreak, 0, Sort) \
  X(double, thresholdDrift, 0, Sort) \
  X(double, thresholdSpeed, 0.1, Sort) \
  X(double, curve, 24, Sort) \
  X(double, motionMosh, 0, MotionMosh) \
  X(double, motionTrail, 3, MotionMosh) \
  X(std::int32_t, motionSearch, 12, Render) \
  X(double, freeze, 0, Freeze) \
  X(double, freezeRecovery, 0.2, Freeze) \
  X(std::int32_t, freezePeriod, 12, Freeze) \
  X(std::int32_t, freezeMode, 0, Freeze) \
  X(std::int32_t, burstMode, 0, Render) \
  X(std::int32_t, burstPeriod, 48, Render) \
  X(std::int32_t, burstAttack, 2, Render) \
  X(std::int32_t, burstSustain, 4, Render) \
  X(std::int32_t, burstDecay, 6, Render) \
  X(std::int32_t, burstOffset, 0, Render) \
  X(double, burstChance, 0.5, Render) \
  X(double, signalLoss, 0, SyncLoss) \
  X(double, roll, 0, SyncLoss) \
  X(double, lineRepeat, 0, SyncLoss) \
  X(double, blackout, 0.7, SyncLoss) \
  X(std::int32_t, signalPeriod, 48, SyncLoss) \
  X(double, feedback, 0, Feedback) \
  X(double, feedbackDecay, 0.65, Feedback) \
  X(double, feedbackZoom, 2, Feedback) \
  X(double, feedbackRotate, 0, Feedback) \
  X(double, feedbackX, 0, Feedback) \
  X(double, feedbackY, 0, Feedback) \
  X(std::int32_t, feedbackTaps, 3, Feedback) \
  X(std::int32_t, feedbackStep, 2, Feedback) \
  X(double, compression, 0, Compression) \
  X(double, chromaBlocks, 0, Compression) \
  X(double, ringing, 0, Compression) \
  X(double, stale, 0, Compression) \
  X(std::int32_t, codecBlock, 16, Compression) \
  X(double, cadence, 0, Cadence) \
  X(std::int32_t, cadenceMode, 0, Cadence) \
  X(std::int32_t, cadencePeriod, 4, Cadence) \
  X(std::int32_t, cadenceJump, 3, Cadence) \
  X(std::int32_t, redRate, 1, Cadence) \
  X(std::int32_t, greenRate, 1, Cadence) \
  X(std::int32_t, blueRate, 1, Cadence) \
  X(std::int32_t, selection, 0, Render) \
  X(std::int32_t, invertSelection, 0, Render) \
  X(double, selectLow, 0, Render) \
  X(double, selectHigh, 1, Render) \
  X(double, softness, 0.05, Render) \
  X(double, keyR, 1, Render) \
  X(double, keyG, 0, Render) \
  X(double, keyB, 0, Render) \
  X(double, keyTolerance, 0.3, Render) \
  X(std::int32_t, orderCadence, 0, Render) \
  X(std::int32_t, orderTemporal, 1, Render) \
  X(std::int32_t, orderFeedback, 2, Render) \
  X(std::int32_t, orderSort, 3, Render) \
  X(std::int32_t, orderWarp, 4, Render) \
  X(std::int32_t, orderAnalogue, 5, Render) \
  X(std::int32_t, orderCompression, 6, Render) \
  X(std::int32_t, orderResolution, 7, Render) \
  X(std::int32_t, lockTiming, 1, Commands) \
  X(std::int32_t, lockColour, 0, Commands) \
  X(std::int32_t, lockStructure, 0, Commands) \
  X(std::int32_t, variation, 0, Commands) \
  X(double, mutation, 0.35, Commands) \
  X(double, melt, 0, Warp) \
  X(double, meltDistance, 120, Warp) \
  X(double, crtCurvature, 0, Warp) \
  X(double, crtVignette, 0, Signal) \
  X(double, channelDrop, 0, Signal) \
  X(double, dither, 0, Resolution) \
  X(std::int32_t, meltAxis, 0, Warp) \
  X(std::int32_t, cutGuard, 0, Render) \
  X(std::int32_t, historyLimit, 12, Render) \
  X(std::int32_t, debugMode, 0, Render) \
  X(std::int32_t, presetChoice, 0, Commands) \
  X(double, cutThreshold, 0.5, Render) \
  X(double, motionConfidence, 0, Render) \
  X(double, maskCenterX, 0.5, Render) \
  X(double, maskCenterY, 0.5, Render) \
  X(double, maskWidth, 0.5, Render) \
  X(double, maskHeight, 0.5, Render) \
  X(double, maskRotation, 0, Render)
// clang-format on

// The value of every non-button parameter at one time. Fields carry the
// parameter names; lengths are in full-resolution pixels, times in frames.
// Booleans and choices are stored as their integer value; engine/Choices.h
// names the options.
struct Settings {
#define ZARVIK_FIELD(type, name, value, owner) type name = value;
  ZARVIK_SETTINGS_FIELDS(ZARVIK_FIELD)
#undef ZARVIK_FIELD

  bool operator==(const Settings &) const = default;
};

// The fields by position in the list.
enum class Field : std::uint8_t {
#define ZARVIK_FIELD(type, name, value, owner) name,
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
#define ZARVIK_FIELD(type, name, value, owner) fieldRef(#name, &Settings::name),
    ZARVIK_SETTINGS_FIELDS(ZARVIK_FIELD)
#undef ZARVIK_FIELD
};

inline constexpr std::size_t settingsFieldCount = settingsFields.size();

// Each field's owner, in list order.
inline constexpr std::array fieldOwners{
#define ZARVIK_FIELD(type, name, value, owner) Owner::owner,
    ZARVIK_SETTINGS_FIELDS(ZARVIK_FIELD)
#undef ZARVIK_FIELD
};

constexpr const FieldRef &fieldRef(Field f) { return settingsFields[std::size_t(f)]; }

} // namespace zarvik
