/*
 * Builds the synthetic clip, renders it once per settings case and reduces the result to a digest.
 * renderDigest asks temporalPlan which history times the settings need, draws those frames with
 * clipFrame, and passes them with a mask through the whole pipeline. digestCases and goldenDigests
 * are parallel lists matched by position, so a case inserted, removed or moved needs the same
 * change in the values. Changing a constant of the clip changes the renders and with them the
 * digests.
 */
#include "tests/engine/GoldenRenders.h"

#include "engine/Pipeline.h"
#include "engine/Temporal.h"
#include "looks/Library.h"
#include "tests/engine/Support.h"

namespace zarvik::test {

Frame clipFrame(double t, std::int32_t w, std::int32_t h) {
  // The fraction of t is dropped before doubling. At time 30 the shift is 60, so pixel 70 shows
  // pattern column 10, which stood at pixel 68 one frame earlier.
  const auto shift = std::int32_t(t) * 2;
  return makeFrame(w, h, [shift](std::int32_t x, std::int32_t y) {
    const std::int32_t sx = x - shift;
    const float n = toUnit(cellHash(11, std::uint32_t(sx), std::uint32_t(y), 5));
    // The 400 keeps the dividend positive for shifts up to 400. Integer division rounds toward
    // zero, so without it the box around column 0 would be nearly twice as wide.
    const bool box = (((sx + 400) / 12) + (y / 10)) % 3 == 0;
    const float a = (y > 20 && y < 28) ? 0.5f : 1.0f;
    // Colour is multiplied by alpha, as the pipeline expects premultiplied pixels.
    return Pixel{a * (0.5f * n + 0.3f), a * (box ? 0.9f : 0.2f), a * float(y) / 60.0f, a};
  });
}

std::uint64_t renderDigest(const Settings &s, std::int32_t w, std::int32_t h) {
  const TemporalPlan plan = temporalPlan(s, renderTime, 0, 100);
  std::vector<Frame> frames;
  frames.reserve(plan.historyTimes.size());
  Inputs inputs;
  // The same clip bounds as given to temporalPlan above; the two have to agree.
  inputs.first = 0;
  inputs.last = 100;
  for (double t : plan.historyTimes)
    frames.push_back(clipFrame(t, w, h));
  // Views are taken only after all frames are in place. They refer to the frames' pixels, so the
  // vector must live until process returns.
  for (std::size_t i = 0; i < frames.size(); ++i)
    inputs.history.push_back({plan.historyTimes[i], FrameView(frames[i])});
  // The mask's alpha rises from 0 at the left edge to 1 at the right. The division needs w to be
  // at least 2.
  Frame mask = makeFrame(w, h, [w](std::int32_t x, std::int32_t) {
    return Pixel{0, 0, 0, float(x) / float(w - 1)};
  });
  inputs.mask = &mask;
  return digest(process(clipFrame(renderTime, w, h), inputs, s, renderTime, 1, 1, {}));
}

std::vector<DigestCase> digestCases() {
  // Each edit starts from the settings its caller passes in and changes only the fields named,
  // except for the looks at the end, which replace them all.
  std::vector<DigestCase> list = {
      {"cadence hold", [](Settings &s) { s.cadence = 1; }},
      {"cadence reverse rates",
       [](Settings &s) {
         s.cadence = 0.7;
         s.cadenceMode = 2;
         s.redRate = 3;
       }},
      {"datamosh", [](Settings &s) { s.mosh = 0.6; }},
      {"motion datamosh", [](Settings &s) { s.motionMosh = 0.8; }},
      {"freeze", [](Settings &s) { s.freeze = 0.6; }},
      {"delayed patches",
       [](Settings &s) {
         s.freeze = 0.6;
         s.freezeMode = 1;
       }},
      {"echoes",
       [](Settings &s) {
         s.feedback = 0.8;
         s.feedbackRotate = 5;
       }},
      {"sort rows", [](Settings &s) { s.sort = 0.8; }},
      {"sort columns hue",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 3;
         s.sortKey = 1;
         s.sortBreak = 0.05;
       }},
      {"sort diagonal",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 6;
       }},
      {"sort curved",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 9;
         s.thresholdDrift = 0.2;
       }},
      {"sort motion",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 10;
       }},
      {"melt", [](Settings &s) { s.melt = 0.5; }},
      {"curvature", [](Settings &s) { s.crtCurvature = 0.6; }},
      {"tearing", [](Settings &s) { s.tear = 0.7; }},
      {"wobble", [](Settings &s) { s.wobble = 0.5; }},
      {"sync loss",
       [](Settings &s) {
         s.signalLoss = 0.8;
         s.lineRepeat = 0.3;
         s.roll = 0.1;
       }},
      {"rgb split", [](Settings &s) { s.rgb = 6; }},
      {"bleed", [](Settings &s) { s.bleed = 0.5; }},
      {"scanlines", [](Settings &s) { s.scanlines = 0.5; }},
      {"noise", [](Settings &s) { s.noise = 0.3; }},
      {"dropouts", [](Settings &s) { s.dropout = 0.5; }},
      {"channel failures",
       [](Settings &s) {
         s.channelDrop = 0.7;
         s.block = 8;
       }},
      {"vignette", [](Settings &s) { s.crtVignette = 0.5; }},
      {"compression",
       [](Settings &s) {
         s.compression = 0.5;
         s.chromaBlocks = 0.5;
         s.ringing = 0.5;
         s.stale = 0.3;
       }},
      {"pixelation", [](Settings &s) { s.pixelSize = 6; }},
      {"quantisation",
       [](Settings &s) {
         s.levels = 8;
         s.dither = 0.8;
       }},
      {"selection ellipse mix",
       [](Settings &s) {
         s.noise = 0.5;
         s.selection = 5;
         s.mix = 0.7;
       }},
      {"selection mask",
       [](Settings &s) {
         s.tear = 0.5;
         s.selection = 4;
       }},
      {"viewer motion field", [](Settings &s) { s.debugMode = 2; }},
      {"viewer difference",
       [](Settings &s) {
         // The difference viewer would be black without an effect, so a channel shift gives it
         // something to show.
         s.rgb = 4;
         s.debugMode = 3;
       }},
      {"stage order reversed",
       [](Settings &s) {
         // Three stages are switched on because an order only shows when several of them act on
         // the picture.
         s.sort = 0.6;
         s.pixelSize = 3;
         s.tear = 0.4;
         s.orderSort = 7;
         s.orderResolution = 0;
       }},
  };
  // Starts at 1 because look 0 equals the default settings. The lambda captures the index by
  // value, since it runs after the loop has ended.
  for (int look = 1; look < lookCount; ++look)
    list.push_back(
        {std::string("look ") + presetName(look), [look](Settings &s) { s = preset(look); }});
  return list;
}

// Built once on the first call and shared afterwards. The included text supplies the list's
// elements, in case order.
const std::vector<std::uint64_t> &goldenDigests() {
  static const std::vector<std::uint64_t> values = {
#include "tests/engine/DigestValues.inc"
  };
  return values;
}

} // namespace zarvik::test
