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

// The two readings of an amount: "runs" is false for NaN, "counts" true.
bool on(double amount) { return amount > 0; }
bool counts(double amount) { return !(amount <= 0); }

void classicPass(Render &r, const FrameView *view, const Settings &stageSettings) {
  processLegacyInPlace(r.work, view, stageSettings, r.time, r.scaleX, r.scaleY, r.abort, r.scratch);
}

bool cadenceOn(const Settings &s) { return on(s.cadence); }
bool cadenceCounts(const Settings &s) { return counts(s.cadence); }
void runCadence(Render &r, Settings &) {
  const auto &times = r.plan.channelTimes;
  cadencePass(r.work, r.s, r.find(times[0]), r.find(times[1]), r.find(times[2]), r.abort);
}

bool moshOn(const Settings &s) { return on(s.mosh); }
bool moshCounts(const Settings &s) { return counts(s.mosh); }
void runDatamosh(Render &r, Settings &stageSettings) {
  stageSettings.mosh = r.s.mosh;
  classicPass(r, r.delay, stageSettings);
}

bool motionMoshOn(const Settings &s) { return on(s.motionMosh); }
bool motionMoshCounts(const Settings &s) { return counts(s.motionMosh); }
// Runs only with a delay frame to drag.
void runMotionDatamosh(Render &r, Settings &) {
  if (r.delay) motionDatamosh(r.work, r.s, r.field, *r.delay, r.abort);
}

bool freezeOn(const Settings &s) { return on(s.freeze); }
bool freezeCounts(const Settings &s) { return counts(s.freeze); }
void runFreeze(Render &r, Settings &) {
  freezePass(r.work, r.s, r.freeze, r.time, r.scaleX, r.scaleY, r.abort);
}

bool feedbackOn(const Settings &s) { return on(s.feedback); }
bool feedbackCounts(const Settings &s) { return counts(s.feedback); }
void runEchoes(Render &r, Settings &) {
  const Echoes echoes = prepareEchoes(r.history, r.plan.echoTimes, r.s, r.time, r.source.width,
                                      r.source.height, r.scaleX);
  echoPass(r.work, echoes, r.s, r.scaleY, r.abort);
}

bool sortOn(const Settings &s) { return on(s.sort); }
bool sortCounts(const Settings &s) { return counts(s.sort); }
bool sortNeedsMotion(const Settings &s) { return on(s.sort) && motionAligned(s.direction); }
void runSort(Render &r, Settings &) {
  sortFrame(r.work, r.s, r.field, r.time, r.scaleX, r.scaleY, r.abort);
}

bool warpOn(const Settings &s) { return on(s.melt) || on(s.crtCurvature); }
bool warpCounts(const Settings &s) { return counts(s.melt) || counts(s.crtCurvature); }
void runWarp(Render &r, Settings &) {
  warpEnhancements(r.work, r.scratch, r.s, r.time, r.scaleX, r.scaleY, r.abort);
}

bool tearOn(const Settings &s) { return on(s.tear) || on(s.wobble); }
bool tearCounts(const Settings &s) { return counts(s.tear) || counts(s.wobble); }
void runTear(Render &r, Settings &stageSettings) {
  stageSettings.tear = r.s.tear;
  stageSettings.wobble = r.s.wobble;
  classicPass(r, nullptr, stageSettings);
}

bool syncOn(const Settings &s) { return on(s.signalLoss) || s.roll != 0 || on(s.lineRepeat); }
bool syncCounts(const Settings &s) {
  return counts(s.signalLoss) || s.roll != 0 || counts(s.lineRepeat);
}
void runSyncLoss(Render &r, Settings &) {
  syncLoss(r.work, r.scratch, r.s, r.seed, r.time, r.scaleY, r.abort);
}

bool analogueOn(const Settings &s) {
  return s.rgb != 0 || on(s.bleed) || on(s.scanlines) || on(s.noise) || on(s.dropout);
}
bool analogueCounts(const Settings &s) {
  return s.rgb != 0 || counts(s.bleed) || counts(s.scanlines) || counts(s.noise) ||
         counts(s.dropout);
}
void runAnalogue(Render &r, Settings &stageSettings) {
  stageSettings.rgb = r.s.rgb;
  stageSettings.bleed = r.s.bleed;
  stageSettings.scanlines = r.s.scanlines;
  stageSettings.noise = r.s.noise;
  stageSettings.dropout = r.s.dropout;
  classicPass(r, nullptr, stageSettings);
}

bool signalOn(const Settings &s) { return on(s.channelDrop) || on(s.crtVignette); }
bool signalCounts(const Settings &s) { return counts(s.channelDrop) || counts(s.crtVignette); }
void runSignal(Render &r, Settings &) {
  signalEnhancements(r.work, r.s, r.time, r.scaleX, r.scaleY, r.abort);
}

bool compressionOn(const Settings &s) {
  return on(s.compression) || on(s.chromaBlocks) || on(s.ringing) || on(s.stale);
}
bool compressionCounts(const Settings &s) {
  return counts(s.compression) || counts(s.chromaBlocks) || counts(s.ringing) || counts(s.stale);
}
// Stale patches copy blocks of the delay frame.
bool staleOn(const Settings &s) { return on(s.stale); }
void runCompression(Render &r, Settings &) {
  compressionPass(r.work, r.scratch, r.s, r.seed, r.delay, r.scaleX, r.scaleY, r.abort);
}

// Integer fields: the two readings agree.
bool resolutionOn(const Settings &s) { return s.pixelSize >= 2 || s.levels < 256; }
void runResolution(Render &r, Settings &stageSettings) {
  stageSettings.pixelSize = r.s.pixelSize;
  stageSettings.levels = r.s.levels;
  stageSettings.dither = r.s.dither;
  classicPass(r, nullptr, stageSettings);
}

} // namespace

// clang-format off
const std::array<Facility, facilityCount> facilities{{
  // stage             name                                                               active             runs           history       motion           run                     pass in
  {Stage::Cadence,     "frame cadence and channel update intervals",                      cadenceCounts,     cadenceOn,     cadenceOn,    nullptr,         runCadence},         // engine/Cadence.cpp
  {Stage::Temporal,    "simulated datamosh",                                              moshCounts,        moshOn,        moshOn,       nullptr,         runDatamosh},        // classic/BlockMosh.cpp
  {Stage::Temporal,    "motion datamosh",                                                 motionMoshCounts,  motionMoshOn,  motionMoshOn, motionMoshOn,    runMotionDatamosh},  // engine/Datamosh.cpp
  {Stage::Temporal,    "block freeze or delayed patches",                                 freezeCounts,      freezeOn,      freezeOn,     nullptr,         runFreeze},          // engine/Datamosh.cpp
  {Stage::Feedback,    "feedback echoes",                                                 feedbackCounts,    feedbackOn,    feedbackOn,   nullptr,         runEchoes},          // engine/Feedback.cpp
  {Stage::Sort,        "pixel sort",                                                      sortCounts,        sortOn,        nullptr,      sortNeedsMotion, runSort},            // stages/Sort.cpp
  {Stage::Warp,        "digital melt and screen curvature",                               warpCounts,        warpOn,        nullptr,      nullptr,         runWarp},            // stages/Warp.cpp
  {Stage::Warp,        "tearing and tracking wobble",                                     tearCounts,        tearOn,        nullptr,      nullptr,         runTear},            // classic/Tear.cpp
  {Stage::Warp,        "sync loss, vertical roll, repeated lines",                        syncCounts,        syncOn,        nullptr,      nullptr,         runSyncLoss},        // stages/SyncLoss.cpp
  {Stage::Analogue,    "RGB split, chroma bleed, scanlines, signal noise, tape dropouts", analogueCounts,    analogueOn,    nullptr,      nullptr,         runAnalogue},        // classic/Analogue.cpp
  {Stage::Analogue,    "channel failures and screen vignette",                            signalCounts,      signalOn,      nullptr,      nullptr,         runSignal},          // stages/Signal.cpp
  {Stage::Compression, "block damage, chroma blocks, edge ringing, stale patches",        compressionCounts, compressionOn, staleOn,      nullptr,         runCompression},     // engine/Compression.cpp
  {Stage::Resolution,  "pixelation, colour levels, ordered dither",                       resolutionOn,      resolutionOn,  nullptr,      nullptr,         runResolution},      // classic/Resolution.cpp
}};
// clang-format on

bool needsMotion(const Settings &s) {
  return SelectionMode(s.selection) == SelectionMode::MotionAmount ||
         DebugMode(s.debugMode) == DebugMode::MotionField ||
         std::any_of(facilities.begin(), facilities.end(),
                     [&](const Facility &f) { return f.motion && f.motion(s); });
}

} // namespace zarvik
