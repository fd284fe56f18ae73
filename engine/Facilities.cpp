// The facility table. Each row names its stage, its on-conditions and the
// function that runs it; the runner hands the render's values to the pass,
// which lives in the file named beside the row.
#include "engine/Facilities.h"

#include <algorithm>

#include "classic/Classic.h"
#include "engine/Cadence.h"
#include "engine/Choices.h"
#include "engine/Compression.h"
#include "engine/Datamosh.h"
#include "engine/Feedback.h"
#include "engine/Render.h"
#include "stages/Signal.h"
#include "stages/Sort.h"
#include "stages/SyncLoss.h"
#include "stages/Warp.h"

namespace zarvik {
namespace {

using F = Field;

// "runs" is false for a NaN amount, "counts" (active) true.
template <double Settings::*amount> bool on(const Settings &s) { return s.*amount > 0; }

void runClassic(Render &r, Settings &stageSettings) {
  processLegacyInPlace(r.work, nullptr, stageSettings, r.time, r.scaleX, r.scaleY, r.abort,
                       r.scratch);
}

// The block datamosh displaces blocks of the delay frame (may be none).
void runClassicOnDelay(Render &r, Settings &stageSettings) {
  processLegacyInPlace(r.work, r.delay, stageSettings, r.time, r.scaleX, r.scaleY, r.abort,
                       r.scratch);
}

void runCadence(Render &r, Settings &) {
  const auto &times = r.plan.channelTimes;
  cadencePass(r.work, r.s, r.find(times[0]), r.find(times[1]), r.find(times[2]), r.abort);
}

// Runs only with a delay frame to drag.
void runMotionDatamosh(Render &r, Settings &) {
  if (r.delay) motionDatamosh(r.work, r.s, r.field, *r.delay, r.abort);
}

void runFreeze(Render &r, Settings &) {
  freezePass(r.work, r.s, r.freeze, r.time, r.scaleX, r.scaleY, r.abort);
}

void runEchoes(Render &r, Settings &) {
  const Echoes echoes = prepareEchoes(r.history, r.plan.echoTimes, r.s, r.time, r.source.width,
                                      r.source.height, r.scaleX);
  echoPass(r.work, echoes, r.s, r.scaleY, r.abort);
}

bool sortNeedsMotion(const Settings &s) { return s.sort > 0 && motionAligned(s.direction); }
void runSort(Render &r, Settings &) {
  sortFrame(r.work, r.s, r.field, r.time, r.scaleX, r.scaleY, r.abort);
}

void runWarp(Render &r, Settings &) {
  warpEnhancements(r.work, r.scratch, r.s, r.time, r.scaleX, r.scaleY, r.abort);
}

void runSyncLoss(Render &r, Settings &) {
  syncLoss(r.work, r.scratch, r.s, r.seed, r.time, r.scaleY, r.abort);
}

void runSignal(Render &r, Settings &) {
  signalEnhancements(r.work, r.s, r.time, r.scaleX, r.scaleY, r.abort);
}

void runCompression(Render &r, Settings &) {
  compressionPass(r.work, r.scratch, r.s, r.seed, r.delay, r.scaleX, r.scaleY, r.abort);
}

// Integer fields: the two readings agree.
bool resolutionOn(const Settings &s) { return s.pixelSize >= 2 || s.levels < 256; }

bool anySwitch(const Facility &f, const Settings &s, bool (*amountOn)(double)) {
  bool any = false;
  f.switches.forEach([&](Field field) {
    const double v = fieldRef(field).get(s);
    any = any || (f.offsets.has(field) ? v != 0 : amountOn(v));
  });
  return any;
}

} // namespace

bool Facility::runs(const Settings &s) const {
  return condition ? condition(s) : anySwitch(*this, s, [](double v) { return v > 0; });
}

bool Facility::active(const Settings &s) const {
  return condition ? condition(s) : anySwitch(*this, s, [](double v) { return !(v <= 0); });
}

void Facility::handOn(Settings &stageSettings, const Settings &s) const {
  if (classic) fields().forEach([&](Field f) { fieldRef(f).copy(stageSettings, s); });
}

// clang-format off
constexpr std::array<Facility, facilityCount> facilities{{
  {.stage = Stage::Cadence, .name = "frame cadence and channel update intervals", // engine/Cadence.cpp
   .switches = {F::cadence},
   .reads = {F::cadenceMode, F::cadencePeriod, F::cadenceJump, F::redRate, F::greenRate, F::blueRate},
   .history = on<&Settings::cadence>, .run = runCadence},
  {.stage = Stage::Temporal, .name = "simulated datamosh", // classic/BlockMosh.cpp
   .switches = {F::mosh}, .reads = {F::delay},
   .history = on<&Settings::mosh>, .classic = true, .run = runClassicOnDelay},
  {.stage = Stage::Temporal, .name = "motion datamosh", // engine/Datamosh.cpp
   .switches = {F::motionMosh}, .reads = {F::delay, F::motionTrail},
   .history = on<&Settings::motionMosh>, .motion = on<&Settings::motionMosh>, .run = runMotionDatamosh},
  {.stage = Stage::Temporal, .name = "block freeze or delayed patches", // engine/Datamosh.cpp
   .switches = {F::freeze}, .reads = {F::freezeMode, F::freezePeriod, F::freezeRecovery},
   .history = on<&Settings::freeze>, .run = runFreeze},
  {.stage = Stage::Feedback, .name = "feedback echoes", // engine/Feedback.cpp
   .switches = {F::feedback},
   .reads = {F::feedbackTaps, F::feedbackStep, F::feedbackDecay, F::feedbackZoom, F::feedbackRotate,
             F::feedbackX, F::feedbackY},
   .history = on<&Settings::feedback>, .run = runEchoes},
  {.stage = Stage::Sort, .name = "pixel sort", // stages/Sort.cpp
   .switches = {F::sort},
   .reads = {F::direction, F::low, F::high, F::span, F::sortKey, F::sortBreak, F::thresholdDrift,
             F::thresholdSpeed, F::curve},
   .motion = sortNeedsMotion, .run = runSort},
  {.stage = Stage::Warp, .name = "digital melt and screen curvature", // stages/Warp.cpp
   .switches = {F::melt, F::crtCurvature}, .reads = {F::meltDistance, F::meltAxis},
   .run = runWarp},
  {.stage = Stage::Warp, .name = "tearing and tracking wobble", // classic/Tear.cpp
   .switches = {F::tear, F::wobble},
   .classic = true, .run = runClassic},
  {.stage = Stage::Warp, .name = "sync loss, vertical roll, repeated lines", // stages/SyncLoss.cpp
   .switches = {F::signalLoss, F::roll, F::lineRepeat}, .offsets = {F::roll},
   .reads = {F::blackout, F::signalPeriod},
   .run = runSyncLoss},
  {.stage = Stage::Analogue, .name = "RGB split, chroma bleed, scanlines, signal noise, tape dropouts", // classic/Analogue.cpp
   .switches = {F::rgb, F::bleed, F::scanlines, F::noise, F::dropout}, .offsets = {F::rgb},
   .classic = true, .run = runClassic},
  {.stage = Stage::Analogue, .name = "channel failures and screen vignette", // stages/Signal.cpp
   .switches = {F::channelDrop, F::crtVignette},
   .run = runSignal},
  {.stage = Stage::Compression, .name = "block damage, chroma blocks, edge ringing, stale patches", // engine/Compression.cpp
   .switches = {F::compression, F::chromaBlocks, F::ringing, F::stale},
   .reads = {F::codecBlock, F::delay},
   // Stale patches copy blocks of the delay frame.
   .history = on<&Settings::stale>, .run = runCompression},
  {.stage = Stage::Resolution, .name = "pixelation, colour levels, ordered dither", // classic/Resolution.cpp
   .switches = {F::pixelSize, F::levels}, .condition = resolutionOn, .reads = {F::dither},
   .classic = true, .run = runClassic},
}};

constexpr FieldSet renderFields{
  F::mix, F::seed, F::hold, F::block, F::motionSearch, F::motionConfidence,
  F::burstMode, F::burstPeriod, F::burstAttack, F::burstSustain, F::burstDecay, F::burstOffset, F::burstChance,
  F::cutGuard, F::cutThreshold, F::historyLimit,
  F::orderCadence, F::orderTemporal, F::orderFeedback, F::orderSort, F::orderWarp, F::orderAnalogue,
  F::orderCompression, F::orderResolution,
  F::selection, F::invertSelection, F::selectLow, F::selectHigh, F::softness, F::keyR, F::keyG, F::keyB,
  F::keyTolerance, F::maskCenterX, F::maskCenterY, F::maskWidth, F::maskHeight, F::maskRotation,
  F::debugMode};

constexpr FieldSet commandFields{
  F::lockTiming, F::lockColour, F::lockStructure, F::mutation, F::variation, F::presetChoice};
// clang-format on

namespace {

// Every field is read by some facility, by the render itself, or only by the
// look commands; the switches of a row without a condition are amounts.
constexpr bool everyFieldHasAReader() {
  FieldSet all = renderFields | commandFields;
  for (const Facility &f : facilities)
    all = all | f.fields();
  for (std::size_t i = 0; i < settingsFieldCount; ++i)
    if (!all.has(Field(i))) return false;
  return true;
}

constexpr bool switchesAreAmounts() {
  for (const Facility &f : facilities) {
    if (f.switches.empty() || !f.run) return false;
    if (f.condition) continue;
    bool amounts = true;
    f.switches.forEach([&](Field field) { amounts = amounts && fieldRef(field).real; });
    if (!amounts) return false;
  }
  return true;
}

static_assert(everyFieldHasAReader(),
              "a settings field is read by no facility row, nor listed as the render's or the "
              "look commands' own");
static_assert(switchesAreAmounts(),
              "a row needs switches, a runner, and double amounts as switches");

} // namespace

bool needsMotion(const Settings &s) {
  return SelectionMode(s.selection) == SelectionMode::MotionAmount ||
         DebugMode(s.debugMode) == DebugMode::MotionField ||
         std::any_of(facilities.begin(), facilities.end(),
                     [&](const Facility &f) { return f.motion && f.motion(s); });
}

} // namespace zarvik
