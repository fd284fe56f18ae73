// The twelve built-in looks: the default record with a few effect fields set.
#include "looks/Library.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "engine/Choices.h"

namespace zarvik {
namespace {

// Turns a look index into a display name or a filled Settings record through two parallel tables,
// names and recipes, joined only by position. preset checks the index, default-constructs a record
// and hands it to the recipe at that index, which overwrites its own fields and leaves the rest at
// their defaults. The tables are constant and preset builds a new record per call, so calls share
// no mutable state.
constexpr std::array<const char *, lookCount> names = {
    "Clean",        "Worn VHS",      "Cracked CRT",    "Pixel Rain",
    "Motion Melt",  "Packet Freeze", "Echo Tunnel",    "Impact Bursts",
    "8-bit Signal", "Broken RGB",    "Broadcast Loss", "Controlled Chaos",
};

// Accepts 0 to 11. The lookups after it use unchecked operator[] with a cast to std::size_t, where
// -1 would become a huge index, so both accessors call this first.
void checkIndex(std::int32_t index) {
  if (index < 0 || index >= lookCount) throw std::out_of_range("Preset index");
}

void wornVhs(Settings &s) {
  s.rgb = 1.5;
  s.wobble = 0.25;
  s.bleed = 0.5;
  s.scanlines = 0.3;
  s.noise = 0.12;
  s.dropout = 0.12;
}

void crackedCrt(Settings &s) {
  s.rgb = 2;
  s.scanlines = 0.5;
  s.noise = 0.08;
  s.crtCurvature = 0.65;
  s.crtVignette = 0.45;
  s.channelDrop = 0.15;
}

void pixelRain(Settings &s) {
  s.sort = 0.85;
  s.direction = std::int32_t(Direction::VerticalDescending);
  s.low = 0.18;
  s.high = 0.85;
  s.span = 280;
  s.sortBreak = 0.015;
  s.thresholdDrift = 0.15;
}

void motionMelt(Settings &s) {
  s.delay = 6;
  s.block = 16;
  s.motionMosh = 0.85;
  s.motionTrail = 4;
  s.melt = 0.35;
  s.meltDistance = 90;
}

void packetFreeze(Settings &s) {
  s.block = 24;
  s.freeze = 0.8;
  s.freezePeriod = 18;
  s.freezeRecovery = 0.25;
  s.compression = 0.25;
  s.stale = 0.2;
}

void echoTunnel(Settings &s) {
  s.feedback = 0.8;
  s.feedbackTaps = 4;
  s.feedbackStep = 4;
  s.feedbackZoom = 5;
  s.feedbackRotate = 3;
  s.feedbackX = 3;
}

void impactBursts(Settings &s) {
  s.tear = 0.8;
  s.rgb = 8;
  s.noise = 0.2;
  s.burstMode = std::int32_t(BurstMode::Periodic);
  s.burstPeriod = 24;
  s.burstAttack = 1;
  s.burstSustain = 3;
}

void eightBitSignal(Settings &s) {
  s.scanlines = 0.12;
  s.pixelSize = 6;
  s.levels = 8;
  s.dither = 0.8;
}

void brokenRgb(Settings &s) {
  s.hold = 3;
  s.tear = 0.2;
  s.rgb = 9;
  s.channelDrop = 0.7;
}

void broadcastLoss(Settings &s) {
  s.noise = 0.15;
  s.signalLoss = 0.8;
  s.lineRepeat = 0.25;
  s.signalPeriod = 36;
  s.crtVignette = 0.3;
}

void controlledChaos(Settings &s) {
  s.sort = 0.45;
  s.low = 0.2;
  s.high = 0.8;
  s.mosh = 0.35;
  s.rgb = 3;
  s.noise = 0.1;
  s.pixelSize = 2;
  s.compression = 0.35;
  s.melt = 0.2;
  s.meltDistance = 70;
}

// Look 0 keeps the defaults, yet needs a function because preset calls its table entry without a
// null test.
void clean(Settings &) {}

// Must keep the order of names: index 3 is "Pixel Rain" there and pixelRain here, and a swap still
// compiles.
constexpr std::array<void (*)(Settings &), lookCount> recipes = {
    clean,      wornVhs,      crackedCrt,     pixelRain, motionMelt,    packetFreeze,
    echoTunnel, impactBursts, eightBitSignal, brokenRgb, broadcastLoss, controlledChaos,
};

// Every look has a name and a recipe.
static_assert(std::find(names.begin(), names.end(), nullptr) == names.end());
// A table given too few entries is padded with null pointers, which this turns into a compile
// error.
static_assert(std::find(recipes.begin(), recipes.end(), nullptr) == recipes.end());

} // namespace

const char *presetName(std::int32_t index) {
  checkIndex(index);
  return names[std::size_t(index)];
}

Settings preset(std::int32_t index) {
  checkIndex(index);
  Settings s;
  recipes[std::size_t(index)](s);
  return s;
}

} // namespace zarvik
