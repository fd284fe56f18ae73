#include "engine/Pipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "engine/Choices.h"
#include "engine/Facilities.h"
#include "engine/Final.h"
#include "engine/FrameSeed.h"
#include "engine/Render.h"
#include "engine/RowPass.h"
#include "engine/StageOrder.h"
#include "engine/Temporal.h"
#include "parallel/Parallel.h"
#include "stages/Motion.h"
#include "stages/SceneDifference.h"

namespace zarvik {
namespace {

void poll(const Abort &abort) {
  if (abort && abort()) throw Cancelled{};
}

void validate(const Frame &source, double time, double scaleX, double scaleY) {
  const bool sized = source.width > 0 && source.height > 0 &&
                     source.pixels.size() == std::size_t(source.width) * std::size_t(source.height);
  const bool finite = std::isfinite(time) && std::isfinite(scaleX) && std::isfinite(scaleY);
  const bool scaled = scaleX > 0 && scaleX <= 16 && scaleY > 0 && scaleY <= 16;
  if (!(sized && finite && scaled)) throw std::invalid_argument("Invalid render inputs");
}

// Copies the source's rows y0 <= y < y1 into to, a frame of its size.
RowPass copyRows(const Frame &source) {
  return {[&source](const Frame &, Frame &to, std::int32_t y0, std::int32_t y1) {
    const std::size_t rowBytes = std::size_t(source.width) * sizeof(Pixel);
    std::memcpy(to.row(y0), source.row(y0), rowBytes * std::size_t(y1 - y0));
  }};
}

void runRows(const RowPass &rows, Frame &frame, const Abort &abort) {
  parallelRows(frame.height, std::int64_t(frame.width) * frame.height, abort,
               [&](std::int32_t y0, std::int32_t y1) { rows.run(frame, frame, y0, y1); });
}

// A new frame with the source's pixels, copied row by row.
Frame copyFrame(const Frame &source, const Abort &abort) {
  Frame copy(source.width, source.height, Uninitialized{});
  runRows(copyRows(source), copy, abort);
  return copy;
}

// The caller's history with, under the cut guard, every entry removed that has
// no pixels, another size, or lies across a scene change. A NaN threshold or
// difference keeps the entry.
std::vector<HistoryFrame> filterHistory(const Frame &source, const Inputs &inputs,
                                        const Settings &s, const Abort &abort) {
  if (s.cutGuard == 0) return inputs.history;
  std::vector<HistoryFrame> kept;
  kept.reserve(inputs.history.size());
  for (const HistoryFrame &h : inputs.history) {
    poll(abort);
    if (!fits(h.view, source.width, source.height)) continue;
    if (sceneDifference(source, h.view) >= s.cutThreshold) continue;
    kept.push_back(h);
  }
  return kept;
}

// Block motion of the source against the motion reference; vectors below the
// confidence gate are zeroed and keep their confidence.
MotionField motionField(const Frame &source, const FrameView *reference, const Settings &s,
                        double scaleX, double scaleY, const Abort &abort) {
  if (!reference || !needsMotion(s)) return {};
  MotionField field =
      estimateMotion(source, *reference, s.block, s.motionSearch, scaleX, scaleY, abort);
  for (Vector &v : field.vectors)
    if (v.confidence < s.motionConfidence) v.x = v.y = 0;
  return field;
}

bool viewsStorage(const std::vector<HistoryFrame> &history, const Frame &source) {
  const std::less<const Pixel *> before;
  const Pixel *begin = source.pixels.data();
  const Pixel *end = begin + source.pixels.size();
  return std::any_of(history.begin(), history.end(), [&](const HistoryFrame &h) {
    return !before(h.view.data, begin) && before(h.view.data, end);
  });
}

// Whether the working frame must be a copy of the source: the source is not
// the caller's to give, or the final pass or a history view reads it later.
bool workIsCopy(const Frame &source, const Frame *consumable, bool needsFinal,
                const std::vector<HistoryFrame> &history) {
  return !consumable || needsFinal || viewsStorage(history, source);
}

// The consumable source's own storage as the working frame.
Frame takeOver(Frame &consumable) {
  Frame work;
  work.width = consumable.width;
  work.height = consumable.height;
  work.pixels.swap(consumable.pixels);
  return work;
}

// The host's conversion of the source rows as a pass: into the given frame,
// or, with none given, into the working frame itself.
RowPass fillRows(const RowIo::Fill &fill, Frame *into) {
  return {[&fill, into](const Frame &, Frame &to, std::int32_t y0, std::int32_t y1) {
    fill(into ? *into : to, y0, y1);
  }};
}

// The finished rows handed to the host's conversion out.
RowPass deliverRows(const RowIo::Deliver &deliver) {
  return {[&deliver](const Frame &from, Frame &, std::int32_t y0, std::int32_t y1) {
    deliver(from, y0, y1);
  }};
}

// Row-local facilities waiting to run together: one parallel job takes each
// range of rows through all of their passes in turn, so the rows stay in
// cache between passes. Only passes that read nothing but the rows they
// write go in, so a range never waits for another. A pass that writes to
// another frame swaps the roles of the working and scratch frames; every
// range makes the same swaps, so at the end all rows are in the same frame.
// The lead (the source's conversion in, the copy of the source into the
// working frame, when due) goes before the first band's facilities; the tail
// (the final blend, the conversion out) after the last band's.
struct Band {
  struct Waiting {
    const Facility *facility;
    Settings stageSettings;
  };
  Render &r;
  std::vector<Waiting> facilities;
  RowPasses lead;

  void runTogether(RowPasses tail) {
    RowPasses passes = std::move(lead);
    lead.clear();
    for (const Waiting &w : facilities)
      for (RowPass &pass : w.facility->rows(r, w.stageSettings))
        passes.push_back(std::move(pass));
    for (RowPass &pass : tail)
      passes.push_back(std::move(pass));
    Frame &work = r.work;
    const auto swaps =
        std::count_if(passes.begin(), passes.end(), [](const RowPass &p) { return !p.inPlace; });
    if (swaps > 0) fitScratch(r.scratch, work.width, work.height);
    parallelRows(work.height, std::int64_t(work.width) * work.height, r.abort,
                 [&](std::int32_t y0, std::int32_t y1) {
                   Frame *from = &work, *to = &r.scratch;
                   for (const RowPass &pass : passes) {
                     pass.run(*from, pass.inPlace ? *from : *to, y0, y1);
                     if (!pass.inPlace) std::swap(from, to);
                   }
                 });
    if (swaps % 2 == 1) std::swap(work, r.scratch);
  }

  // A single facility with nothing before or after it runs in its own
  // whole-frame form.
  void run(RowPasses tail = {}) {
    if (facilities.size() == 1 && lead.empty() && tail.empty())
      facilities.front().facility->run(r, facilities.front().stageSettings);
    else if (!facilities.empty() || !lead.empty() || !tail.empty())
      runTogether(std::move(tail));
    facilities.clear();
  }
};

// Whether the facility reads only its own rows and has row passes.
bool joinsBand(const Facility &f, const Settings &s, const Settings &stageSettings) {
  return f.rows && f.reads(s, stageSettings).rowLocal();
}

// Each stage's facilities run in table order, so the conditions are tested in
// the order the stage fixes. A facility that is not row-local first lets the
// waiting band finish.
void runStage(Render &r, Stage stage, Band &band) {
  // Only what the classic pass of this stage needs is handed on.
  Settings stageSettings;
  stageSettings.seed = r.s.seed;
  stageSettings.hold = r.s.hold;
  stageSettings.block = r.s.block;
  for (const Facility &f : facilities)
    if (f.stage == stage && f.runs(r.s)) {
      f.handOn(stageSettings, r.s);
      if (joinsBand(f, r.s, stageSettings)) {
        band.facilities.push_back({&f, stageSettings});
        continue;
      }
      band.run();
      f.run(r, stageSettings);
    }
}

void runStages(Render &r, Band &band) {
  for (const Stage stage : stageOrder(r.s)) {
    poll(r.abort);
    runStage(r, stage, band);
  }
}

// The source's pixels, converted in by the host when still due: the whole
// frame at once, for what reads all of it before the stages.
void fillWhole(Frame *source, const RowIo *io, bool &pending, const Abort &abort) {
  if (!pending) return;
  runRows(fillRows(io->fill, source), *source, abort);
  pending = false;
}

// consumable is the rvalue source (the same object as source) or null. With
// io, the source's pixels may still be due from io->fill, and io->deliver
// takes the result's rows as they are done.
Frame render(const Frame &source, Frame *consumable, const RowIo *io, const Inputs &inputs,
             const Settings &s, double time, double scaleX, double scaleY, const Abort &abort) {
  validate(source, time, scaleX, scaleY);
  poll(abort);
  bool pending = io && io->fill && consumable;
  if (DebugMode(s.debugMode) == DebugMode::Processed &&
      (identity(s) || burstEnvelope(s, time) <= 0)) {
    if (!io) return consumable ? std::move(*consumable) : copyFrame(source, abort);
    Frame out = consumable ? takeOver(*consumable) : copyFrame(source, abort);
    RowPasses passes;
    if (pending) passes.push_back(fillRows(io->fill, nullptr));
    if (io->deliver) passes.push_back(deliverRows(io->deliver));
    parallelRows(out.height, std::int64_t(out.width) * out.height, abort,
                 [&](std::int32_t y0, std::int32_t y1) {
                   for (const RowPass &pass : passes)
                     pass.run(out, out, y0, y1);
                 });
    return out;
  }

  Render r{source, s, time, scaleX, scaleY, abort, {}, {}, {}, nullptr, {}, 0, {}, {}};
  r.plan = temporalPlan(s, time, inputs.first, inputs.last);
  if (s.cutGuard != 0 && !inputs.history.empty()) fillWhole(consumable, io, pending, abort);
  r.history = filterHistory(source, inputs, s, abort);
  const FrameView *reference = r.find(r.plan.motionTime);
  if (reference && needsMotion(s)) fillWhole(consumable, io, pending, abort);
  r.field = motionField(source, reference, s, scaleX, scaleY, abort);
  r.delay = r.find(r.plan.delayTime);
  for (std::size_t i = 0; i < r.freeze.size(); ++i)
    r.freeze[i] = r.find(r.plan.freezeTimes[i]);
  r.seed = frameSeed(s, time);

  const Frame *mask =
      inputs.mask && fits(*inputs.mask, source.width, source.height) ? inputs.mask : nullptr;
  const float mixAmount = float(std::clamp(s.mix * burstEnvelope(s, time), 0.0, 1.0));
  const bool needsFinal = !(mixAmount >= 1.0f) ||
                          SelectionMode(s.selection) != SelectionMode::EntireImage ||
                          DebugMode(s.debugMode) != DebugMode::Processed || s.invertSelection != 0;
  const bool copy = workIsCopy(source, consumable, needsFinal, r.history);
  Band band{r, {}, {}};
  if (pending) band.lead.push_back(fillRows(io->fill, copy ? consumable : nullptr));
  r.work = copy ? Frame(source.width, source.height, Uninitialized{}) : takeOver(*consumable);
  if (copy) band.lead.push_back(copyRows(source));
  if (!viewerSkipsStages(s.debugMode)) runStages(r, band);
  RowPasses tail;
  if (needsFinal) tail.push_back(finalRows(source, s, r.field, mask, mixAmount, scaleX, scaleY));
  if (io && io->deliver) tail.push_back(deliverRows(io->deliver));
  band.run(std::move(tail));
  return std::move(r.work);
}

} // namespace

std::array<Stage, stageCount> stageOrder(const Settings &s) {
  const std::array<std::int32_t, stageCount> position = {
      s.orderCadence, s.orderTemporal, s.orderFeedback,    s.orderSort,
      s.orderWarp,    s.orderAnalogue, s.orderCompression, s.orderResolution};
  std::array<Stage, stageCount> order;
  for (std::size_t i = 0; i < stageCount; ++i)
    order[i] = Stage(i);
  // Insertion sort that moves an element only past strictly greater positions,
  // so equal positions keep Stage order.
  for (std::size_t i = 1; i < stageCount; ++i) {
    const Stage v = order[i];
    std::size_t j = i;
    for (; j > 0 && position[std::size_t(order[j - 1])] > position[std::size_t(v)]; --j)
      order[j] = order[j - 1];
    order[j] = v;
  }
  return order;
}

Frame process(const Frame &source, const Frame *previous, const Settings &s, double time,
              double scaleX, double scaleY, const Abort &abort) {
  Inputs inputs;
  inputs.first = -1e12;
  inputs.last = 1e12;
  if (previous) {
    // A previous frame whose storage does not match its size is offered
    // without pixels, so it is never read.
    const bool whole = previous->pixels.size() == previous->size();
    const FrameView view(whole ? previous->pixels.data() : nullptr, previous->width,
                         previous->height, std::int64_t(previous->width) * 16);
    inputs.history = {{time - double(s.delay), view}, {time - 1, view}};
  }
  return render(source, nullptr, nullptr, inputs, s, time, scaleX, scaleY, abort);
}

Frame process(const Frame &source, const Inputs &inputs, const Settings &s, double time,
              double scaleX, double scaleY, const Abort &abort) {
  return render(source, nullptr, nullptr, inputs, s, time, scaleX, scaleY, abort);
}

Frame process(Frame &&source, const Inputs &inputs, const Settings &s, double time, double scaleX,
              double scaleY, const Abort &abort) {
  return render(source, &source, nullptr, inputs, s, time, scaleX, scaleY, abort);
}

Frame process(Frame &&source, const RowIo &io, const Inputs &inputs, const Settings &s, double time,
              double scaleX, double scaleY, const Abort &abort) {
  return render(source, &source, &io, inputs, s, time, scaleX, scaleY, abort);
}

} // namespace zarvik
