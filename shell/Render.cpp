// The render action: gather the frames and the snapshot, run the engine once,
// write the result.
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engine/Choices.h"
#include "engine/Pipeline.h"
#include "engine/Temporal.h"
#include "shell/Actions.h"
#include "shell/Image.h"
#include "shell/MaskWarning.h"
#include "shell/Messages.h"
#include "shell/Shell.h"
#include "shell/Snapshot.h"
#include "stages/SceneDifference.h"

namespace zarvik::shell {
namespace {

bool sameFormat(const Image &a, const Image &b) {
  return a.bytesPerComponent == b.bytesPerComponent && a.unpremultiplied == b.unpremultiplied &&
         a.opaque == b.opaque;
}

bool sameBounds(const OfxRectI &a, const OfxRectI &b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// What a render holds for the engine's history views: the host images it
// reads in place and the converted frames.
struct HistoryHold {
  std::vector<std::unique_ptr<Image>> images;
  std::vector<std::shared_ptr<const Frame>> frames;
};

// The pixels of one history image as the engine reads them: the host's own
// memory where the engine can read it, else a converted frame, taken from
// what the last render converted when the host gives the same image again.
// A converted image is released at once.
FrameView historyView(Instance &inst, double time, std::unique_ptr<Image> image,
                      OfxImageEffectHandle effect, HistoryHold &hold,
                      std::vector<HistoryCache::Entry> &converted) {
  if (image->viewable()) {
    const FrameView view = image->view();
    hold.images.push_back(std::move(image));
    return view;
  }
  HistoryKey key;
  const bool keyed = historyKey(*image, inst.sourceClip, time, key);
  std::shared_ptr<const Frame> frame = keyed ? inst.history.find(key) : nullptr;
  if (!frame) frame = std::make_shared<const Frame>(image->frame(effect));
  image.reset();
  if (keyed) converted.emplace_back(std::move(key), frame);
  hold.frames.push_back(frame);
  return FrameView(*frame);
}

// Earlier source frames of the plan, in its order; frames of another
// geometry, missing frames and (with the cut guard on) frames from across a
// scene change are left out.
void fetchHistory(Instance &inst, const Settings &s, const TemporalPlan &plan, const Image &source,
                  const Frame &current, const RenderSpace &space, OfxImageEffectHandle effect,
                  HistoryHold &hold, Inputs &inputs) {
  std::vector<HistoryCache::Entry> converted;
  for (const double h : plan.historyTimes) {
    auto image = std::make_unique<Image>(inst.sourceClip, h, true, false, space);
    if (image->empty() || !sameBounds(image->bounds, source.bounds)) continue;
    const FrameView view = historyView(inst, h, std::move(image), effect, hold, converted);
    // A NaN difference keeps the frame.
    if (s.cutGuard != 0 && sceneDifference(current, view) >= s.cutThreshold) continue;
    inputs.history.push_back(HistoryFrame{h, view});
  }
  inst.history.keep(std::move(converted));
}

// The external mask aligned with the source frame, when the mask clip is
// connected and has an image at this time.
std::optional<Frame> fetchMask(const Instance &inst, const Image &source, const Frame &current,
                               double time, const RenderSpace &space, OfxImageEffectHandle effect) {
  OfxPropertySetHandle clipProps = nullptr;
  require(effects->clipGetPropertySet(inst.maskClip, &clipProps));
  int connected = 0;
  props->propGetInt(clipProps, ofx::PropClipConnected, 0, &connected);
  if (connected == 0) return std::nullopt;
  const Image image(inst.maskClip, time, true, true, space);
  if (image.empty()) return std::nullopt;
  std::optional<Frame> mask(std::in_place, current.width, current.height);
  maskFrame(source, image, *mask, effect);
  return mask;
}

MaskUse renderFrame(Instance &inst, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  double time = 0;
  require(props->propGetDouble(inArgs, ofx::PropTime, 0, &time));
  if (!std::isfinite(time)) throw Status{ofx::StatErrValue};
  const Settings s = settings(inst, time);
  double scale[2] = {1, 1};
  int rect[4] = {0, 0, 0, 0};
  require(props->propGetDoubleN(inArgs, ofx::PropRenderScale, 2, scale));
  require(props->propGetIntN(inArgs, ofx::PropRenderWindow, 4, rect));
  const OfxRectI window{rect[0], rect[1], rect[2], rect[3]};
  const RenderSpace space{scale[0], scale[1], getString(inArgs, ofx::PropFieldToRender, "")};

  // Declared in this order so that the output is released before the source.
  const Image source(inst.sourceClip, time, false, false, space);
  const Image output(inst.outputClip, time, false, false, space);
  if (identityAt(s, time) && sameFormat(source, output)) {
    passThrough(source, output, window, effect);
    return MaskUse::Unknown;
  }

  const auto [first, last] = frameRange(inst.sourceClip, time);
  Inputs inputs;
  inputs.first = first;
  inputs.last = last;
  const TemporalPlan plan = temporalPlan(s, time, first, last);
  // The source is converted by the engine, band by band, unless the cut
  // guard must compare it with the history as the history is fetched.
  const bool convertNow = suites().temporal && s.cutGuard != 0 && !plan.historyTimes.empty();
  Frame current = convertNow ? source.frame(effect) : source.blankFrame();
  RowIo io;
  if (!convertNow)
    io.fill = [&source](Frame &into, std::int32_t y0, std::int32_t y1) {
      source.readRows(into, y0, y1);
    };
  HistoryHold hold;
  if (suites().temporal) fetchHistory(inst, s, plan, source, current, space, effect, hold, inputs);
  std::optional<Frame> mask;
  if (SelectionMode(s.selection) == SelectionMode::ExternalMask && inst.maskClip != nullptr)
    mask = fetchMask(inst, source, current, time, space, effect);
  if (mask) inputs.mask = &*mask;
  const MaskUse maskState = mask ? maskUse(*mask, source.bounds, window, effect) : MaskUse::None;

  io.deliver = [&](const Frame &result, std::int32_t y0, std::int32_t y1) {
    writeOutputRows(result, source, output, window, y0, y1);
  };
  process(std::move(current), io, inputs, s, time, scale[0], scale[1], hostAbort(effect));
  // After the engine, so that a render it refuses writes nothing.
  writeOutsideRows(source, output, window, effect);
  return maskState;
}

} // namespace

// A refused render leaves a persistent error on the instance, saying what was
// wrong; the next successful render takes it away.
void render(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  Instance &inst = instance(effect);
  MaskUse mask = MaskUse::Unknown;
  try {
    mask = renderFrame(inst, effect, inArgs);
  } catch (const Refusal &refused) {
    showRenderError(inst, effect, refused.text.data());
    throw;
  } catch (const std::bad_alloc &) {
    showRenderError(inst, effect, "Zarvik ran out of memory while rendering this frame.");
    throw;
  }
  const bool errorCleared = inst.errorShown.load();
  clearRenderError(inst, effect);
  followMask(inst, effect, mask, errorCleared);
}

} // namespace zarvik::shell
