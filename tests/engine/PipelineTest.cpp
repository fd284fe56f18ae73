/*
 * Drives process() from end to end and checks the rules that the pipeline itself keeps around its
 * stages: which inputs it refuses, the order of the stages, when a frame passes through untouched,
 * when the source's storage may be taken, and which history frame serves as motion reference.
 * Diagnostic views make inner state such as motion vectors and mattes visible as pixel values. The
 * closing tests need identical bits on one thread and on many, and from row-local passes run
 * together or one by one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "classic/Classic.h"
#include "engine/FrameSeed.h"
#include "engine/Pipeline.h"
#include "engine/StageOrder.h"
#include "parallel/Parallel.h"
#include "stages/SceneDifference.h"
#include "stages/Signal.h"
#include "tests/engine/Support.h"

namespace zarvik {
namespace {

using test::sameBits;
using test::texturedFrame;

// Comparisons with NaN are false, except for !=, so a range check written as a test for bad values
// would let it through; the tables use it to cover that.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The clip range 0 to 1000 holds all the finite render times used here, so a refusal never comes
// from a time outside the clip.
Inputs clipInputs(std::vector<HistoryFrame> history = {}) {
  Inputs in;
  in.history = std::move(history);
  in.first = 0;
  in.last = 1000;
  return in;
}

// Settings that are not an identity; no damage stage changes the picture
// unless it has been built, so these are for checking the pipeline's own rules.
Settings active() {
  Settings s;
  s.noise = 0.5;
  return s;
}

// Returns the message of the refusal, or an empty string if the render was accepted. An exception
// of another type isn't caught and fails the test that called.
std::string failure(const Frame &source, double time, double sx, double sy) {
  try {
    process(source, clipInputs(), Settings(), time, sx, sy, Abort{});
  } catch (const std::invalid_argument &e) {
    return e.what();
  }
  return "";
}

TEST(Pipeline, ValidatesFrameTimeAndScale) {
  Frame short_ = texturedFrame(4, 4);
  // One pixel fewer than 4 x 4 needs, while width and height still claim the full size.
  short_.pixels.resize(15);
  const Frame good = texturedFrame(4, 4);
  struct Case {
    const char *name;
    // A reference, so each row uses its frame in place. The temporary Frame() in the table lives
    // as long as the array, because brace initialisation of an aggregate extends its life.
    const Frame &frame;
    double time, sx, sy;
    bool accepted;
  } cases[] = {
      {"full resolution", good, 3, 1, 1, true},
      {"scale 16", good, 3, 16, 16, true},
      {"proxy scale", good, 3, 0.25, 0.5, true},
      {"scale above 16", good, 3, 16.001, 1, false},
      {"scale 0", good, 3, 1, 0, false},
      {"negative scale", good, 3, -1, 1, false},
      {"NaN scale", good, 3, nan, 1, false},
      {"infinite time", good, INFINITY, 1, 1, false},
      {"NaN time", good, nan, 1, 1, false},
      {"empty frame", Frame(), 3, 1, 1, false},
      {"pixel count differs", short_, 3, 1, 1, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(failure(c.frame, c.time, c.sx, c.sy), c.accepted ? "" : "Invalid render inputs")
        << c.name;

  // After the swap the range runs from 1000 down to 0. Its message differs from the one in the
  // table above, so the test also tells which check refused.
  Inputs reversed = clipInputs();
  std::swap(reversed.first, reversed.last);
  try {
    process(good, reversed, active(), 3, 1, 1, Abort{});
    // Reached only if process returns normally; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "a reversed clip range was accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "Invalid temporal range");
  }
}

TEST(Pipeline, AbortBeforeAnyWork) {
  const Frame source = texturedFrame(8, 8);
  // The default settings leave nothing to do, yet the abort must still be noticed: returning the
  // source unchanged would be wrong here.
  EXPECT_THROW(process(source, clipInputs(), Settings(), 0, 1, 1, [] { return true; }), Cancelled);
}

TEST(Pipeline, StageOrderIsStable) {
  struct Case {
    const char *name;
    // Indexed by stage in the default order, whereas expect is indexed by turn. In the last row
    // the 100 belongs to Compression and the -5 to Resolution, so Resolution runs first and
    // Compression last, with the rest between them.
    std::array<std::int32_t, 8> positions;
    std::array<Stage, 8> expect;
  } cases[] = {
      {"default",
       {0, 1, 2, 3, 4, 5, 6, 7},
       {Stage::Cadence, Stage::Temporal, Stage::Feedback, Stage::Sort, Stage::Warp, Stage::Analogue,
        Stage::Compression, Stage::Resolution}},
      {"all equal",
       {4, 4, 4, 4, 4, 4, 4, 4},
       {Stage::Cadence, Stage::Temporal, Stage::Feedback, Stage::Sort, Stage::Warp, Stage::Analogue,
        Stage::Compression, Stage::Resolution}},
      {"sort moved last",
       {0, 0, 0, 7, 0, 0, 0, 0},
       {Stage::Cadence, Stage::Temporal, Stage::Feedback, Stage::Warp, Stage::Analogue,
        Stage::Compression, Stage::Resolution, Stage::Sort}},
      {"reversed",
       {7, 6, 5, 4, 3, 2, 1, 0},
       {Stage::Resolution, Stage::Compression, Stage::Analogue, Stage::Warp, Stage::Sort,
        Stage::Feedback, Stage::Temporal, Stage::Cadence}},
      {"out-of-range positions only compare",
       {0, 1, 2, 3, 4, 5, 100, -5},
       {Stage::Resolution, Stage::Cadence, Stage::Temporal, Stage::Feedback, Stage::Sort,
        Stage::Warp, Stage::Analogue, Stage::Compression}},
  };
  for (const Case &c : cases) {
    Settings s;
    const auto &p = c.positions;
    s.orderCadence = p[0];
    s.orderTemporal = p[1];
    s.orderFeedback = p[2];
    s.orderSort = p[3];
    s.orderWarp = p[4];
    s.orderAnalogue = p[5];
    s.orderCompression = p[6];
    s.orderResolution = p[7];
    // Ties keep the default order, which a sort that isn't stable would not promise: with Sort at
    // 7 and all others at 0, those seven must stay as they were.
    EXPECT_EQ(stageOrder(s), c.expect) << c.name;
  }
}

TEST(Pipeline, FrameSeedHoldsForHoldFrames) {
  Settings s;
  s.hold = 4;
  // With hold 4, times 0 up to 4 form run 0 and time 4 starts run 1. The seed hashes the setting's
  // seed, 1 here, xor the run number, so run 0 gives hash32(1).
  EXPECT_EQ(frameSeed(s, 0), hash32(1));
  EXPECT_EQ(frameSeed(s, 3.5), frameSeed(s, 0));
  EXPECT_NE(frameSeed(s, 4), frameSeed(s, 3));
  // Negative runs wrap as two's complement.
  EXPECT_EQ(frameSeed(s, -1), hash32(1u ^ 0xffffffffu));
}

TEST(Pipeline, PassThroughIsBitExact) {
  const Frame source = texturedFrame(32, 16);
  // Several strong damages are switched on, so only the mix of 0 can explain an unchanged picture.
  Settings mixZero = active();
  mixZero.mix = 0;
  mixZero.sort = 1;
  mixZero.rgb = 10;
  mixZero.mosh = 1;
  Settings closedBurst = active();
  closedBurst.burstMode = 1; // closed from frame 12 to 47 of each 48-frame cycle
  struct Case {
    const char *name;
    Settings s;
  } cases[] = {{"mix 0", mixZero}, {"closed burst", closedBurst}, {"nothing to do", Settings()}};
  for (const Case &c : cases) {
    // Time 20 lies in the closed part of the burst cycle, frames 12 to 47, so the noise set by
    // active() must not show.
    EXPECT_TRUE(sameBits(process(source, clipInputs(), c.s, 20, 1, 1, Abort{}), source)) << c.name;
    // The consuming form hands back the same pixels (in the source's own
    // storage, which it may take over).
    Frame consumable = source;
    EXPECT_TRUE(
        sameBits(process(std::move(consumable), clipInputs(), c.s, 20, 1, 1, Abort{}), source))
        << c.name;
  }
}

TEST(Pipeline, DiagnosticViewsAreNeverPassedThrough) {
  const Frame source = texturedFrame(16, 8);
  struct Case {
    const char *name;
    std::int32_t debug;
    double mix;
    Pixel expect;
  } cases[] = {
      {"matte with nothing to do", 1, 1, {1, 1, 1, 1}},
      {"difference at mix 0", 3, 0, {0, 0, 0, 1}},
  };
  // Both cases meet a condition for returning the source untouched, and the textured source would
  // fail these flat colours. With no selection the matte is 1 everywhere; at mix 0 the difference
  // is 0, with alpha 1.
  for (const Case &c : cases) {
    Settings s;
    s.debugMode = c.debug;
    s.mix = c.mix;
    const Frame out = process(source, clipInputs(), s, 4, 1, 1, Abort{});
    for (const Pixel &p : out.pixels) {
      ASSERT_EQ(p.r, c.expect.r) << c.name;
      ASSERT_EQ(p.g, c.expect.g) << c.name;
      ASSERT_EQ(p.b, c.expect.b) << c.name;
      ASSERT_EQ(p.a, c.expect.a) << c.name;
    }
  }
}

TEST(Pipeline, ConsumingFormTakesTheSourceOnlyWhenNothingReadsItLater) {
  const Frame picture = texturedFrame(24, 12);
  const Frame other = texturedFrame(24, 12, 3);
  struct Case {
    const char *name;
    double mix;
    std::int32_t selection, invert, debug;
    bool historyOfSource;
    // Whether process may empty the source. It may not while something still needs the original
    // pixels: a partial mix, a selection, the difference viewer, or a history view into the same
    // storage.
    bool taken;
  } cases[] = {
      {"plain render", 1, 0, 0, 0, false, true},
      {"half mix", 0.5, 0, 0, 0, false, false},
      {"selection", 1, 5, 0, 0, false, false},
      {"inverted selection", 1, 0, 1, 0, false, false},
      {"difference viewer", 1, 0, 0, 3, false, false},
      {"history views the source", 1, 0, 0, 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = active();
    s.mix = c.mix;
    s.selection = c.selection;
    s.invertSelection = c.invert;
    s.debugMode = c.debug;
    // A fresh copy for each case, because a render that takes the source leaves it without pixels.
    Frame source = picture;
    const Frame &seen = c.historyOfSource ? source : other;
    // When seen is the source, this view points into the very storage offered to process in the
    // next step.
    const Inputs in = clipInputs({{9, FrameView(seen)}});
    // std::move by itself moves nothing; it only selects the consuming form, which then decides
    // whether to take the pixels. That is why source can be inspected afterwards.
    const Frame out = process(std::move(source), in, s, 10, 1, 1, Abort{});
    EXPECT_EQ(out.width, 24);
    EXPECT_EQ(out.height, 12);
    EXPECT_EQ(out.pixels.size(), picture.pixels.size());
    // Width and height stay even when the pixels are taken, so an emptied source has a size but no
    // storage.
    EXPECT_EQ(source.width, 24);
    EXPECT_EQ(source.height, 12);
    if (c.taken)
      EXPECT_TRUE(source.pixels.empty());
    else
      EXPECT_TRUE(sameBits(source, picture));
  }
}

// The motion viewer shows which history frame the pipeline used as motion
// reference (the frame one before the render time): red and green 0.375 are
// the shift of (-3, -3) pixels, mid-grey with blue 1 a still match, mid-grey
// with blue 0 no reference at all.
struct MotionReference : ::testing::Test {
  static constexpr double time = 10;
  // Must be declared before source: members are initialised in the order of declaration, and the
  // lambda that builds source reads this frame.
  const Frame reference = texturedFrame(128, 96);
  // Pixel (x, y) holds what the reference has at (x - 3, y - 3), so the match lies at (-3, -3).
  // Clamping repeats the first column and row, so blocks at the top and left edges have no clean
  // match.
  const Frame source = test::makeFrame(128, 96, [this](std::int32_t x, std::int32_t y) {
    return reference.at(std::max(x - 3, 0), std::max(y - 3, 0));
  });
  const Frame smaller = texturedFrame(120, 96);
  Settings s;

  MotionReference() {
    s.debugMode = 2;
    // The viewer's colours depend on this range: 0.375 is 0.5 - 3 / (2 * 12). Changing the search
    // changes the value that expectSeen must look for.
    s.motionSearch = 12;
  }
  // The viewer's pixel in a block away from the edges.
  Pixel viewed(const std::vector<HistoryFrame> &history) const {
    return process(source, clipInputs(history), s, time, 1, 1, Abort{}).at(48, 40);
  }
};

// Gated differs from Still although both show no movement: the vector has been zeroed, but blue
// still carries the confidence of the match that was found, just below 1.
enum class Seen { Shift, Still, Nothing, Gated };

void expectSeen(const Pixel &p, Seen seen) {
  // Both 0.375 and 0.5 are exact in binary, so the comparisons below need no tolerance.
  const float shift = seen == Seen::Shift ? 0.375f : 0.5f;
  EXPECT_EQ(p.r, shift);
  EXPECT_EQ(p.g, shift);
  EXPECT_EQ(p.a, 1.0f);
  switch (seen) {
  case Seen::Still:
    EXPECT_EQ(p.b, 1.0f);
    break;
  case Seen::Nothing:
    EXPECT_EQ(p.b, 0.0f);
    break;
  case Seen::Shift:
  case Seen::Gated:
    EXPECT_GT(p.b, 0.99f);
    EXPECT_LT(p.b, 1.0f);
    break;
  }
}

TEST_F(MotionReference, LookupByExactTimeSizeAndListOrder) {
  const FrameView ref(reference), same(source), small(smaller);
  // Right size and row stride (128 pixels of 16 bytes), but no pixel pointer: a geometry check
  // alone would accept this entry.
  const FrameView noPixels(nullptr, 128, 96, 128 * 16);
  struct Case {
    const char *name;
    std::vector<HistoryFrame> history;
    // An entry holding the source itself gives Still and one holding the reference gives Shift, so
    // where two usable entries share a time, the result tells which was picked.
    Seen seen;
  } cases[] = {
      {"matching frame", {{time - 1, ref}}, Seen::Shift},
      {"no history", {}, Seen::Nothing},
      {"other time", {{time - 2, ref}}, Seen::Nothing},
      {"other size at the right time", {{time - 1, small}}, Seen::Nothing},
      {"first of two at one time wins", {{time - 1, same}, {time - 1, ref}}, Seen::Still},
      {"first of two at one time wins, reversed", {{time - 1, ref}, {time - 1, same}}, Seen::Shift},
      {"unusable entries are passed over",
       {{time - 1, noPixels}, {time - 1, small}, {time - 1, ref}},
       Seen::Shift},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expectSeen(viewed(c.history), c.seen);
  }
}

TEST_F(MotionReference, CutGuardDropsFramesAtTheThreshold) {
  // Measured with the pipeline's own function on the same pair of frames, so the threshold can be
  // set to the exact value at which the guard decides.
  const double d = sceneDifference(source, FrameView(reference));
  ASSERT_GT(d, 0.0);
  struct Case {
    const char *name;
    std::int32_t guard;
    double threshold;
    Seen seen;
  } cases[] = {
      {"guard off", 0, d, Seen::Shift},
      {"difference equals threshold", 1, d, Seen::Nothing},
      {"difference just below", 1, std::nextafter(d, 1.0), Seen::Shift},
      {"NaN threshold keeps the frame", 1, nan, Seen::Shift},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The settings belong to the fixture and carry over from case to case, so each case sets both
    // guard values.
    s.cutGuard = c.guard;
    s.cutThreshold = c.threshold;
    expectSeen(viewed({{time - 1, FrameView(reference)}}), c.seen);
  }
  // Under the guard an unusable entry is removed before the scene test, so the
  // good frame after it is still found.
  s.cutGuard = 1;
  // The highest threshold used here; the expected Shift relies on the measured difference staying
  // below it.
  s.cutThreshold = 1;
  expectSeen(viewed({{time - 1, FrameView(smaller)}, {time - 1, FrameView(reference)}}),
             Seen::Shift);
}

TEST_F(MotionReference, ConfidenceGateZeroesWeakVectors) {
  // A clean (-3, -3) match costs only its distance penalty: confidence 0.9964.
  struct Case {
    double gate;
    Seen seen;
  } cases[] = {{0, Seen::Shift}, {0.5, Seen::Shift}, {0.999, Seen::Gated}};
  // The gates 0 and 0.5 lie below the confidence of 0.9964 and leave the vector alone. 0.999 lies
  // above it, so the vector becomes zero while the viewer still shows the confidence.
  for (const Case &c : cases) {
    s.motionConfidence = c.gate;
    expectSeen(viewed({{time - 1, FrameView(reference)}}), c.seen);
  }
}

TEST_F(MotionReference, PreviousFrameFormOffersOneFrameBack) {
  // This form takes a single frame in place of a history and treats it as the one at time - 1, so
  // it must give the same pixel as a matching history entry. A null pointer means no history.
  expectSeen(process(source, &reference, s, time, 1, 1, Abort{}).at(48, 40), Seen::Shift);
  expectSeen(process(source, nullptr, s, time, 1, 1, Abort{}).at(48, 40), Seen::Nothing);
}

TEST(Pipeline, MaskOfAnotherGeometryIsMissing) {
  const Frame source = texturedFrame(16, 8);
  // Only alpha carries a value, so reading the mask from any colour channel would give 0 and fail
  // the first case.
  const Frame fits = test::makeFrame(16, 8, [](std::int32_t, std::int32_t) {
    return Pixel{0, 0, 0, 0.25f};
  });
  // One row too many. Its alpha is 0.25 too, so using it despite its size would show up as 0.25
  // instead of 0.
  const Frame wrong = test::makeFrame(16, 9, [](std::int32_t, std::int32_t) {
    return Pixel{0, 0, 0, 0.25f};
  });
  Settings s;
  s.selection = 4;
  // The matte viewer shows the selection directly, so red at any pixel is the mask value that the
  // pipeline has used.
  s.debugMode = 1;
  struct Case {
    const Frame *mask;
    float expect;
  } cases[] = {{&fits, 0.25f}, {&wrong, 0.0f}, {nullptr, 0.0f}};
  for (const Case &c : cases) {
    Inputs in = clipInputs();
    in.mask = c.mask;
    EXPECT_EQ(process(source, in, s, 5, 1, 1, Abort{}).at(7, 3).r, c.expect);
  }
}

TEST(Pipeline, SameResultOnOneThreadAndOnAll) {
  // Many facilities at once, with a full history, a motion-aligned sort and a
  // selection, on a frame large enough to be split between threads.
  Settings s;
  s.mix = 0.8;
  s.sort = 0.6;
  s.direction = 10;
  s.mosh = 0.5;
  s.tear = 0.4;
  s.wobble = 0.3;
  s.rgb = 4;
  s.bleed = 0.4;
  s.scanlines = 0.3;
  s.noise = 0.3;
  s.dropout = 0.3;
  s.motionMosh = 0.6;
  s.freeze = 0.5;
  s.feedback = 0.5;
  s.compression = 0.5;
  s.chromaBlocks = 0.4;
  s.ringing = 0.4;
  s.stale = 0.3;
  s.cadence = 0.5;
  s.redRate = 3;
  s.melt = 0.3;
  s.crtCurvature = 0.2;
  s.crtVignette = 0.3;
  s.channelDrop = 0.5;
  s.signalLoss = 0.5;
  s.roll = 0.2;
  s.lineRepeat = 0.3;
  s.pixelSize = 3;
  s.levels = 32;
  s.dither = 0.5;
  s.selection = 1;
  s.selectLow = 0.1;

  const double time = 30;
  std::vector<Frame> frames;
  for (std::uint32_t i = 1; i <= 12; ++i)
    frames.push_back(texturedFrame(256, 160, i));
  // The entries lie 1 to 12 frames back, at times 29 down to 18. They are views, so frames is
  // complete before they are taken and stays alive through every render below.
  std::vector<HistoryFrame> history;
  for (std::size_t i = 0; i < frames.size(); ++i)
    history.push_back({time - double(i + 1), FrameView(frames[i])});
  const Frame source = texturedFrame(256, 160);

  const Frame one = test::onOneThread(
      [&] { return process(source, clipInputs(history), s, time, 1, 1, Abort{}); });
  const Frame all = process(source, clipInputs(history), s, time, 1, 1, Abort{});
  EXPECT_TRUE(sameBits(one, all));
  // The second round compares the difference viewer, at scales that are fractional and unequal in
  // x and y, so that the scaled paths are split between threads as well.
  s.debugMode = 3;
  const Frame oneDiff = test::onOneThread(
      [&] { return process(source, clipInputs(history), s, time, 0.5, 0.75, Abort{}); });
  EXPECT_TRUE(sameBits(oneDiff, process(source, clipInputs(history), s, time, 0.5, 0.75, Abort{})));
}

TEST(Pipeline, RowLocalPassesTogetherGiveTheirOneByOneResult) {
  // Tearing, the analogue damages (split and bleed reading each row from a
  // copy of it), channel failures and vignette, and quantisation run as one
  // band; the reference runs each whole, in the stage order.
  Settings s;
  s.tear = 0.5;
  s.wobble = 0.4;
  s.rgb = 5;
  s.bleed = 0.5;
  s.scanlines = 0.3;
  s.noise = 0.2;
  s.dropout = 0.3;
  s.channelDrop = 0.6;
  s.crtVignette = 0.4;
  s.levels = 12;
  s.dither = 0.6;
  const double time = 17;
  const Frame source = texturedFrame(640, 360);

  // Runs one classic stage by itself. The settings start from their defaults, and only the seed,
  // hold and block size are copied, along with whatever hand passes on; a damage copied by mistake
  // would run twice in the reference.
  const auto classicStage = [&](Frame &f, Frame &scratch,
                                void (*hand)(Settings &, const Settings &)) {
    Settings stage;
    stage.seed = s.seed;
    stage.hold = s.hold;
    stage.block = s.block;
    hand(stage, s);
    processLegacyInPlace(f, nullptr, stage, time, 1, 1, Abort{}, scratch);
  };
  const auto warp = [&](Frame &f, Frame &scratch) {
    classicStage(f, scratch, [](Settings &t, const Settings &from) {
      t.tear = from.tear;
      t.wobble = from.wobble;
    });
  };
  const auto analogue = [&](Frame &f, Frame &scratch) {
    classicStage(f, scratch, [](Settings &t, const Settings &from) {
      t.rgb = from.rgb;
      t.bleed = from.bleed;
      t.scanlines = from.scanlines;
      t.noise = from.noise;
      t.dropout = from.dropout;
    });
    // Channel failures and vignette follow the classic damages inside the same stage. This call
    // gets the full settings, not the reduced set, and swapping the two steps would change the
    // reference picture.
    signalEnhancements(f, s, time, 1, 1, Abort{});
  };
  const auto resolution = [&](Frame &f, Frame &scratch) {
    classicStage(f, scratch, [](Settings &t, const Settings &from) {
      t.levels = from.levels;
      t.dither = from.dither;
    });
  };
  using Step = std::function<void(Frame &, Frame &)>;
  struct Case {
    const char *name;
    // Position 7 leaves Resolution last, while -1 puts it ahead of all other stages. Quantising
    // before or after the tearing and noise gives different pictures, so steps must list the same
    // order.
    std::int32_t orderResolution;
    std::vector<Step> steps;
  } cases[] = {
      {"default order", 7, {warp, analogue, resolution}},
      {"resolution first", -1, {resolution, warp, analogue}},
  };
  for (const Case &c : cases) {
    s.orderResolution = c.orderResolution;
    // One scratch frame, empty at first, is handed from step to step as working storage; the
    // picture itself is carried on in expected.
    Frame expected = source, scratch;
    for (const Step &step : c.steps)
      step(expected, scratch);
    // The single call may run the row-local passes as one band, and must still match whole-frame
    // passes bit for bit. The second check repeats this without splitting the rows between
    // threads.
    EXPECT_TRUE(sameBits(process(source, nullptr, s, time, 1, 1, Abort{}), expected)) << c.name;
    EXPECT_TRUE(sameBits(
        test::onOneThread([&] { return process(source, nullptr, s, time, 1, 1, Abort{}); }),
        expected))
        << c.name << " on one thread";
  }
}

} // namespace
} // namespace zarvik
