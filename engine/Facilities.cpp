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

// The tearing, analogue and resolution rows share this runner. What sets them apart is
// stageSettings, into which handOn copies the fields of the row being run; the classic code is
// given that copy, not r.s.
void runClassic(Render &r, Settings &stageSettings) {
  processLegacyInPlace(r.work, nullptr, stageSettings, r.time, r.scaleX, r.scaleY, r.abort,
                       r.scratch);
}

// The block datamosh displaces blocks of the delay frame (may be none).
void runClassicOnDelay(Render &r, Settings &stageSettings) {
  processLegacyInPlace(r.work, r.delay, stageSettings, r.time, r.scaleX, r.scaleY, r.abort,
                       r.scratch);
}

// The footprint of the channel failures and vignette row: both settings are ignored because its
// row pass stays within its own rows at every value.
Footprint ownRowsAlways(const Settings &, const Settings &) { return ownRows; }

// The answer depends on the values, so it has to be asked with the same stageSettings that
// classicRows gets; with others it could promise ownRows for a pass that reads further.
Footprint classicReads(const Settings &, const Settings &stageSettings) {
  return legacyRowLocal(stageSettings) ? ownRows : anyRow;
}

// The banded form of runClassic. It takes no delay frame, so the block datamosh row, which needs
// one, has neither rows nor a footprint.
RowPasses classicRows(Render &r, const Settings &stageSettings) {
  return processLegacyRows(r.work, stageSettings, r.time, r.scaleX, r.scaleY, r.abort);
}

void runCadence(Render &r, Settings &) {
  // The times are in the order red, green, blue. A null view for one of them is acceptable, since
  // cadencePass then reads that channel from the working frame.
  const auto &times = r.plan.channelTimes;
  cadencePass(r.work, r.s, r.find(times[0]), r.find(times[1]), r.find(times[2]), r.abort);
}

// Runs only with a delay frame to drag.
void runMotionDatamosh(Render &r, Settings &) {
  // The pass takes the view by reference, so the pointer has to be tested here; without a delay
  // frame the picture goes on unchanged.
  if (r.delay) motionDatamosh(r.work, r.s, r.field, *r.delay, r.abort);
}

// No test for missing frames is needed here, because freezePass accepts a null view for each
// bucket.
void runFreeze(Render &r, Settings &) {
  freezePass(r.work, r.s, r.freeze, r.time, r.scaleX, r.scaleY, r.abort);
}

void runEchoes(Render &r, Settings &) {
  // The echoes are prepared from the history at the size of the source frame, and only then laid
  // over the working frame by echoPass.
  const Echoes echoes = prepareEchoes(r.history, r.plan.echoTimes, r.s, r.time, r.source.width,
                                      r.source.height, r.scaleX);
  echoPass(r.work, echoes, r.s, r.scaleY, r.abort);
}

// Only options 10 and up follow the motion: sort 0.5 with direction 10 asks for the field, while
// direction 3 or a sort of 0 does not.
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

// The banded form of runSignal, and the two have to give the same picture. It reads r.s because
// this row is not classic and handOn copies nothing for it.
RowPasses signalRowPass(Render &r, const Settings &) {
  return {signalRows(r.work, r.s, r.time, r.scaleY)};
}

// compressionPass swaps its two frames at the end, so afterwards r.work holds the result and
// r.scratch the picture from before. A null delay frame only turns the stale patches off.
void runCompression(Render &r, Settings &) {
  compressionPass(r.work, r.scratch, r.s, r.seed, r.delay, r.scaleX, r.scaleY, r.abort);
}

// Integer fields: the two readings agree.
bool resolutionOn(const Settings &s) { return s.pixelSize >= 2 || s.levels < 256; }

// Offsets act in both directions, amounts only above zero: a roll of -0.2 turns the sync loss row
// on, a lineRepeat of -0.2 does not. A NaN offset differs from 0 and so counts as on, whichever
// test amountOn makes.
bool anySwitch(const Facility &f, const Settings &s, bool (*amountOn)(double)) {
  bool any = false;
  f.switches.forEach([&](Field field) {
    const double v = fieldRef(field).get(s);
    any = any || (f.offsets.has(field) ? v != 0 : amountOn(v));
  });
  return any;
}

} // namespace

// A condition replaces the switch test altogether. The resolution row needs that because its
// levels are off at 256, which a test for above zero would take as on.
bool Facility::runs(const Settings &s) const {
  return condition ? condition(s) : anySwitch(*this, s, [](double v) { return v > 0; });
}

// The negated comparison is deliberate: for NaN, v <= 0 is false, so the amount counts here,
// whereas v > 0 in runs rejects it. For ordinary numbers the two agree.
bool Facility::active(const Settings &s) const {
  return condition ? condition(s) : anySwitch(*this, s, [](double v) { return !(v <= 0); });
}

// Has to come before a classic row's run, footprint or rows, which read stageSettings. Fields
// outside the row keep the value they had there, and for other rows nothing is copied.
void Facility::handOn(Settings &stageSettings, const Settings &s) const {
  if (classic) fields().forEach([&](Field f) { fieldRef(f).copy(stageSettings, s); });
}

// clang-format off
constexpr std::array<Facility, facilityCount> facilities{{
  {.stage = Stage::Cadence, .name = "frame cadence and channel update intervals", // engine/Cadence.cpp
   .switches = {F::cadence}, .owner = Owner::Cadence,
   .history = on<&Settings::cadence>, .run = runCadence},
  {.stage = Stage::Temporal, .name = "simulated datamosh", // classic/BlockMosh.cpp
   .switches = {F::mosh}, .owner = Owner::BlockMosh,
   .history = on<&Settings::mosh>, .classic = true, .run = runClassicOnDelay},
  {.stage = Stage::Temporal, .name = "motion datamosh", // engine/Datamosh.cpp
   .switches = {F::motionMosh}, .owner = Owner::MotionMosh, .shared = {F::delay},
   .history = on<&Settings::motionMosh>, .motion = on<&Settings::motionMosh>, .run = runMotionDatamosh},
  {.stage = Stage::Temporal, .name = "block freeze or delayed patches", // engine/Datamosh.cpp
   .switches = {F::freeze}, .owner = Owner::Freeze,
   .history = on<&Settings::freeze>, .run = runFreeze},
  {.stage = Stage::Feedback, .name = "feedback echoes", // engine/Feedback.cpp
   .switches = {F::feedback}, .owner = Owner::Feedback,
   .history = on<&Settings::feedback>, .run = runEchoes},
  {.stage = Stage::Sort, .name = "pixel sort", // stages/Sort.cpp
   .switches = {F::sort}, .owner = Owner::Sort,
   .motion = sortNeedsMotion, .run = runSort},
  {.stage = Stage::Warp, .name = "digital melt and screen curvature", // stages/Warp.cpp
   .switches = {F::melt, F::crtCurvature}, .owner = Owner::Warp,
   .run = runWarp},
  {.stage = Stage::Warp, .name = "tearing and tracking wobble", // classic/Tear.cpp
   .switches = {F::tear, F::wobble}, .owner = Owner::Tear,
   .classic = true, .run = runClassic, .footprint = classicReads, .rows = classicRows},
  {.stage = Stage::Warp, .name = "sync loss, vertical roll, repeated lines", // stages/SyncLoss.cpp
   .switches = {F::signalLoss, F::roll, F::lineRepeat}, .offsets = {F::roll},
   .owner = Owner::SyncLoss,
   .run = runSyncLoss},
  {.stage = Stage::Analogue, .name = "RGB split, chroma bleed, scanlines, signal noise, tape dropouts", // classic/Analogue.cpp
   .switches = {F::rgb, F::bleed, F::scanlines, F::noise, F::dropout}, .offsets = {F::rgb},
   .owner = Owner::Analogue,
   .classic = true, .run = runClassic, .footprint = classicReads, .rows = classicRows},
  {.stage = Stage::Analogue, .name = "channel failures and screen vignette", // stages/Signal.cpp
   .switches = {F::channelDrop, F::crtVignette}, .owner = Owner::Signal,
   .run = runSignal, .footprint = ownRowsAlways, .rows = signalRowPass},
  {.stage = Stage::Compression, .name = "block damage, chroma blocks, edge ringing, stale patches", // engine/Compression.cpp
   .switches = {F::compression, F::chromaBlocks, F::ringing, F::stale},
   .owner = Owner::Compression, .shared = {F::delay},
   // Stale patches copy blocks of the delay frame.
   .history = on<&Settings::stale>, .run = runCompression},
  {.stage = Stage::Resolution, .name = "pixelation, colour levels, ordered dither", // classic/Resolution.cpp
   .switches = {F::pixelSize, F::levels}, .condition = resolutionOn, .owner = Owner::Resolution,
   .classic = true, .run = runClassic, .footprint = classicReads, .rows = classicRows},
}};

// clang-format on

namespace {

// Every owner but the render and the look commands has exactly one row, so
// every field has a reader; a row's switches are among its fields, and
// amounts unless the row has a condition.
constexpr bool everyOwnerHasOneRow() {
  // The walk relies on the order of the Owner values: an owner added after Resolution is not
  // checked until this bound moves.
  for (std::size_t o = std::size_t(Owner::Commands) + 1; o <= std::size_t(Owner::Resolution); ++o)
    if (std::count_if(facilities.begin(), facilities.end(),
                      [&](const Facility &f) { return f.owner == Owner(o); }) != 1)
      return false;
  // The loop above never counts these two owners, so a row given to one of them by mistake has to
  // be caught separately.
  return std::none_of(facilities.begin(), facilities.end(), [](const Facility &f) {
    return f.owner == Owner::Render || f.owner == Owner::Commands;
  });
}

constexpr bool switchesAreItsAmounts() {
  for (const Facility &f : facilities) {
    if (f.switches.empty() || !f.run) return false;
    // A switch outside the row's fields would turn a classic row on without handOn passing its
    // value to the pass.
    if ((f.switches & f.fields()) != f.switches) return false;
    if (f.condition) continue;
    bool amounts = true;
    // A flag collects the result because a return inside the lambda would leave only the lambda,
    // not this function.
    f.switches.forEach([&](Field field) { amounts = amounts && fieldRef(field).real; });
    if (!amounts) return false;
  }
  return true;
}

// Only a pass that says which rows it reads runs on bands of rows.
constexpr bool rowPassesHaveFootprints() {
  // The reverse is allowed: a footprint without row passes does no harm.
  return std::none_of(facilities.begin(), facilities.end(),
                      [](const Facility &f) { return f.rows && !f.footprint; });
}

static_assert(rowPassesHaveFootprints(), "a row with row passes needs its footprint");
static_assert(everyOwnerHasOneRow(), "every facility owner of the settings list needs one row");
static_assert(switchesAreItsAmounts(),
              "a row needs switches among its fields (double amounts unless it has a condition) "
              "and a runner");

} // namespace

// The selection and the viewer can need the field with every effect off, so they are tested apart
// from the table. A row with no motion test never asks for it.
bool needsMotion(const Settings &s) {
  return SelectionMode(s.selection) == SelectionMode::MotionAmount ||
         DebugMode(s.debugMode) == DebugMode::MotionField ||
         std::any_of(facilities.begin(), facilities.end(),
                     [&](const Facility &f) { return f.motion && f.motion(s); });
}

} // namespace zarvik
