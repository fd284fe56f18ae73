// Per-frame cost of every facility, every look and the analysis passes at
// 1080p and 2160p float RGBA, on all threads and on one, each also reported as
// a ratio ("x_copy") to a plain frame copy measured in the same run. The
// compute-bound facilities also run on 8 threads, with their parallel
// efficiency from 1 to 8 threads ("eff_1to8"), and the looks on 2, 4 and 8
// threads. Renders through the bundle and the host library follow on all
// threads.
//
//   build/bench/zarvik_bench                 full run
//   build/bench/zarvik_bench --small         320x180 only, one pass each (CI)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/Baseline.h"
#include "bench/FastCopy.h"
#include "bench/HostBench.h"
#include "bench/Machine.h"
#include "classic/Classic.h"
#include "engine/Cadence.h"
#include "engine/Compression.h"
#include "engine/Datamosh.h"
#include "engine/Facilities.h"
#include "engine/Feedback.h"
#include "engine/FrameSeed.h"
#include "engine/Numeric.h"
#include "engine/Pipeline.h"
#include "engine/Temporal.h"
#include "looks/Library.h"
#include "parallel/Parallel.h"
#include "stages/Motion.h"
#include "stages/SceneDifference.h"
#include "stages/Signal.h"
#include "stages/Sort.h"
#include "stages/SyncLoss.h"
#include "stages/Warp.h"

using namespace zarvik;

namespace {

// Registers and runs the timing cases. main picks the frame sizes, registerAll builds one
// synthetic scene per size and registers the baselines, facilities and looks for each thread
// count, and RatioReporter prints the results. The registered closures run later, so the scenes
// and the facility list live in static storage. The thread count is process-wide state: the
// runners set it at the start and put it back to 0, meaning all threads, at the end. Benchmark
// names follow the name/WxH/tN pattern that the reporter splits to match a figure with its
// baseline.
constexpr double renderTime = 30;

// A picture with gradients, texture and blocks; `shift` moves it sideways, so
// a shifted copy serves as history with real motion.
Frame picture(std::int32_t w, std::int32_t h, std::int32_t shift) {
  // The memory starts without defined contents, which is fine only because the loops below write
  // each pixel.
  Frame f(w, h, Uninitialized{});
  parallelRows(h, std::int64_t(w) * h, {}, [&](std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        // Everything that varies sideways is computed from sx, so the texture moves with the
        // shapes. With shift 3, the pixel at x = 7 equals the one at x = 10 of the unshifted
        // picture.
        const std::int32_t sx = x + shift;
        const float n = toUnit(cellHash(3, std::uint32_t(sx), std::uint32_t(y), 1));
        // Blocks of 64 by 48 pixels, one in three filled along a row. At x = 130, y = 50 the sum
        // is 2 + 1 = 3, so the pixel is in a box; at x = 70 it is 1 + 1 = 2 and it is not.
        const bool box = ((sx / 64) + (y / 48)) % 3 == 0;
        f.at(x, y) = {0.7f * float(sx & 1023) / 1023.0f + 0.3f * n, float(y) / float(h),
                      box ? 0.85f : 0.25f * n, 1.0f};
      }
  });
  return f;
}

// Allocates only when the sizes differ, so a destination that is reused costs nothing but the
// copy.
void copyInto(Frame &dst, const Frame &src) {
  if (dst.width != src.width || dst.height != src.height)
    dst = Frame(src.width, src.height, Uninitialized{});
  parallelRows(src.height, std::int64_t(src.width) * src.height, {},
               [&](std::int32_t y0, std::int32_t y1) {
                 // Copies a whole band of rows in one call, which relies on rows lying one after
                 // the other with no padding between them.
                 std::memcpy(dst.row(y0), src.row(y0),
                             std::size_t(y1 - y0) * std::size_t(src.width) * sizeof(Pixel));
               });
}

// The inputs shared by the cases of one size. The previous frame is the current one shifted by 3
// pixels, giving the motion search something to find.
struct Scene {
  Frame current, previous;
  MotionField field; // at the default block size and search radius
  Scene(std::int32_t w, std::int32_t h) : current(picture(w, h, 0)), previous(picture(w, h, 3)) {
    const Settings s;
    // Runs in the constructor body because both pictures must exist first. Doing it once here
    // keeps the search out of the timings of the passes that only consume the field.
    field = estimateMotion(current, FrameView(previous), s.block, s.motionSearch, 1, 1, {});
  }
};

// What a facility may touch in one iteration: work is altered in place, scratch is a spare buffer
// kept between iterations, and history is a view into the scene, which has to outlive it.
struct Context {
  const Scene &scene;
  Frame work, scratch;
  FrameView history;
};

using Body = std::function<void(Context &)>;

// Runs body on a fresh copy of the current frame each iteration; the copy is
// not timed.
void runFacility(benchmark::State &state, const Scene &scene, unsigned threads, const Body &body) {
  setRenderThreads(threads);
  // Work and scratch begin empty. The first copyInto allocates work while the clock is stopped;
  // scratch is left to the pass that needs it.
  Context c{scene, Frame(), Frame(), FrameView(scene.previous)};
  long faults = 0;
  for (auto _ : state) {
    // The bodies overwrite their input, so without a fresh copy the second iteration would process
    // an already damaged frame.
    state.PauseTiming();
    copyInto(c.work, scene.current);
    // Read after the copy, so that page faults caused by preparing the input are not charged to
    // the facility.
    const long before = bench::pageFaults();
    state.ResumeTiming();
    body(c);
    // Makes the compiler treat the result as used; together with ClobberMemory it keeps the pass
    // from being optimised away.
    benchmark::DoNotOptimize(c.work.pixels.data());
    benchmark::ClobberMemory();
    faults += bench::pageFaults() - before;
  }
  bench::countFaults(state, faults);
  bench::recordLoad(state);
  // The next benchmark in this process would otherwise inherit this thread count.
  setRenderThreads(0);
}

Settings with(const std::function<void(Settings &)> &edit) {
  Settings s;
  edit(s);
  return s;
}

// Captures the settings by value, since the body runs long after the caller's temporary has gone.
Body classic(Settings s) {
  return [s](Context &c) {
    processLegacyInPlace(c.work, &c.history, s, renderTime, 1, 1, {}, c.scratch);
  };
}

struct FacilityBench {
  const char *name;
  Body body;
  bool computeBound = false; // also measured on 8 threads
};

// The table of facilities, one entry for each benchmark name. Each body switches on just the
// settings it measures and leaves the others at their defaults.
std::vector<FacilityBench> facilityBenches() {
  std::vector<FacilityBench> list;
  auto add = [&](const char *name, Body body) { list.push_back({name, std::move(body)}); };
  // Marks the entry added last, so a call has to follow directly after the add it refers to.
  const auto computeBound = [&] { list.back().computeBound = true; };
  add("cadence", [](Context &c) {
    const Settings s = with([](Settings &s) { s.cadence = 1; });
    cadencePass(c.work, s, &c.history, &c.history, &c.history, {});
  });
  add("datamosh", classic(with([](Settings &s) { s.mosh = 0.6; })));
  add("motion_datamosh", [](Context &c) {
    // The pipeline estimates the field once per render; it is timed on its own
    // as motion_estimation.
    const Settings s = with([](Settings &s) { s.motionMosh = 0.8; });
    motionDatamosh(c.work, s, c.scene.field, c.history, {});
  });
  add("freeze", [](Context &c) {
    const Settings s = with([](Settings &s) { s.freeze = 0.6; });
    freezePass(c.work, s, {&c.history, &c.history, &c.history}, renderTime, 1, 1, {});
  });
  add("echoes", [](Context &c) {
    const Settings s = with([](Settings &s) { s.feedback = 0.8; });
    // The three frames carry the times 28, 26 and 24, the same times that prepareEchoes is asked
    // for just below, all before the render time of 30. They share one picture.
    const std::vector<HistoryFrame> history{{28, c.history}, {26, c.history}, {24, c.history}};
    const Echoes e =
        prepareEchoes(history, {28, 26, 24}, s, renderTime, c.work.width, c.work.height, 1);
    echoPass(c.work, e, s, 1, {});
  });
  computeBound();
  add("sort", [](Context &c) {
    const Settings s = with([](Settings &s) { s.sort = 0.8; });
    sortFrame(c.work, s, MotionField{}, renderTime, 1, 1, {});
  });
  computeBound();
  add("sort_curved", [](Context &c) {
    const Settings s = with([](Settings &s) {
      s.sort = 0.8;
      s.direction = 8;
    });
    sortFrame(c.work, s, MotionField{}, renderTime, 1, 1, {});
  });
  computeBound();
  add("melt", [](Context &c) {
    const Settings s = with([](Settings &s) { s.melt = 0.5; });
    warpEnhancements(c.work, c.scratch, s, renderTime, 1, 1, {});
  });
  computeBound();
  add("curvature", [](Context &c) {
    const Settings s = with([](Settings &s) { s.crtCurvature = 0.6; });
    warpEnhancements(c.work, c.scratch, s, renderTime, 1, 1, {});
  });
  computeBound();
  add("tearing", classic(with([](Settings &s) { s.tear = 0.6; })));
  add("wobble", classic(with([](Settings &s) { s.wobble = 0.5; })));
  add("sync_loss", [](Context &c) {
    const Settings s = with([](Settings &s) {
      s.signalLoss = 0.8;
      s.lineRepeat = 0.3;
    });
    syncLoss(c.work, c.scratch, s, frameSeed(s, 2), 2, 1, {});
  });
  add("rgb_split", classic(with([](Settings &s) { s.rgb = 6; })));
  add("bleed", classic(with([](Settings &s) { s.bleed = 0.5; })));
  add("scanlines", classic(with([](Settings &s) { s.scanlines = 0.5; })));
  add("noise", classic(with([](Settings &s) { s.noise = 0.3; })));
  add("dropouts", classic(with([](Settings &s) { s.dropout = 0.3; })));
  add("analogue_worn", classic(with([](Settings &s) {
        s.rgb = 1.5;
        s.bleed = 0.5;
        s.scanlines = 0.3;
        s.noise = 0.12;
        s.dropout = 0.12;
      })));
  add("channel_failures", [](Context &c) {
    const Settings s = with([](Settings &s) { s.channelDrop = 0.5; });
    signalEnhancements(c.work, s, renderTime, 1, 1, {});
  });
  add("vignette", [](Context &c) {
    const Settings s = with([](Settings &s) { s.crtVignette = 0.5; });
    signalEnhancements(c.work, s, renderTime, 1, 1, {});
  });
  add("compression", [](Context &c) {
    const Settings s = with([](Settings &s) {
      s.compression = 0.5;
      s.chromaBlocks = 0.5;
      s.ringing = 0.5;
      s.stale = 0.2;
    });
    compressionPass(c.work, c.scratch, s, frameSeed(s, renderTime), &c.history, 1, 1, {});
  });
  add("pixelation", classic(with([](Settings &s) { s.pixelSize = 6; })));
  add("quantisation", classic(with([](Settings &s) {
        s.levels = 8;
        s.dither = 0.8;
      })));
  add("motion_estimation", [](Context &c) {
    // The field is returned, not written to c.work, so it is passed to DoNotOptimize or the search
    // could be dropped as unused.
    benchmark::DoNotOptimize(estimateMotion(c.scene.current, c.history, 32, 12, 1, 1, {}));
  });
  computeBound();
  add("scene_difference",
      [](Context &c) { benchmark::DoNotOptimize(sceneDifference(c.scene.current, c.history)); });
  return list;
}

// A share of a look's budget: a facility of the table, or one damage of it,
// with its target ratio to the copy (in-place 2, scratch-writing 3, sort 8;
// block datamosh and pixelation count as in-place). The classic pass runs one
// loop per damage, so its facilities are budgeted per damage: the facility's
// own condition, tested on a record with only that damage's amount set.
struct Budget {
  // Refers to an entry of the facilities table and does not copy it, so the facility's own run
  // condition is the one that gets tested.
  const Facility &facility;
  double target;
  // Turns a look's settings into the ones tested against that condition: unchanged for a whole
  // facility, reduced to one amount for a single damage.
  std::function<Settings(const Settings &)> part;
};

// Looks the facility up by its exact text. A renamed facility makes this throw when the budgets
// are first built, instead of silently lowering a target.
const Facility &facilityNamed(std::string_view name) {
  for (const Facility &f : facilities)
    if (f.name == name) return f;
  throw std::invalid_argument("No facility " + std::string(name));
}

Budget whole(std::string_view name, double target) {
  return {facilityNamed(name), target, [](const Settings &s) { return s; }};
}

// The member pointer selects the amount, and T follows its type, so fields of different types can
// use the same helper.
template <class T> Budget damage(std::string_view name, double target, T Settings::*amount) {
  return {facilityNamed(name), target, [amount](const Settings &s) {
            // Starts from defaults and copies one field. A look with both rgb and noise then
            // counts 3 for the first and 2 for the second, whereas one shared test would count the
            // facility once.
            Settings only;
            only.*amount = s.*amount;
            return only;
          }};
}

// The strings have to match the names in the facilities table letter for letter.
std::vector<Budget> budgets() {
  const char *tear = "tearing and tracking wobble";
  const char *analogue = "RGB split, chroma bleed, scanlines, signal noise, tape dropouts";
  const char *signal = "channel failures and screen vignette";
  const char *resolution = "pixelation, colour levels, ordered dither";
  return {whole("frame cadence and channel update intervals", 2),
          whole("simulated datamosh", 2),
          whole("motion datamosh", 3),
          whole("block freeze or delayed patches", 2),
          whole("feedback echoes", 3),
          whole("pixel sort", 8),
          whole("digital melt and screen curvature", 3),
          damage(tear, 3, &Settings::tear),
          damage(tear, 3, &Settings::wobble),
          whole("sync loss, vertical roll, repeated lines", 3),
          damage(analogue, 3, &Settings::rgb),
          damage(analogue, 3, &Settings::bleed),
          damage(analogue, 2, &Settings::scanlines),
          damage(analogue, 2, &Settings::noise),
          damage(analogue, 2, &Settings::dropout),
          damage(signal, 2, &Settings::channelDrop),
          damage(signal, 2, &Settings::crtVignette),
          whole("block damage, chroma blocks, edge ringing, stale patches", 2),
          damage(resolution, 2, &Settings::pixelSize),
          damage(resolution, 2, &Settings::levels)};
}

// The budget of a look: the targets of what it runs, and 2 for the motion
// estimation when it needs the field.
double lookTarget(const Settings &s) {
  // Built on the first call and kept, as the shares do not depend on the look.
  static const std::vector<Budget> shares = budgets();
  // A look that needs motion and runs only the motion datamosh gets 2 + 3 = 5; one with just
  // tearing and wobble gets 3 + 3 = 6.
  double t = needsMotion(s) ? 2 : 0;
  for (const Budget &b : shares)
    if (b.facility.runs(b.part(s))) t += b.target;
  return t;
}

// A look through the whole pipeline, with a history frame at every time the
// plan asks for.
void runLook(benchmark::State &state, const Scene &scene, unsigned threads, int look) {
  setRenderThreads(threads);
  const Settings s = preset(look);
  // The limits 0 and 1000 are repeated in inputs below, so that the plan and the render agree on
  // the available frames.
  const TemporalPlan plan = temporalPlan(s, renderTime, 0, 1000);
  Inputs inputs;
  inputs.first = 0;
  inputs.last = 1000;
  for (double t : plan.historyTimes)
    inputs.history.push_back({t, FrameView(scene.previous)});
  // One render first, so that the figures are those of a steady stream.
  benchmark::DoNotOptimize(process(scene.current, inputs, s, renderTime, 1, 1, {}).pixels.data());
  // Read once around the loop, not in each iteration, because nothing here is paused. The counters
  // thus cover the whole run, without the first render.
  const long before = bench::pageFaults();
  const double cpu = bench::processCpuSeconds();
  for (auto _ : state) {
    // The output frame is created and destroyed inside the loop, so its allocation counts as part
    // of a look's cost.
    Frame out = process(scene.current, inputs, s, renderTime, 1, 1, {});
    benchmark::DoNotOptimize(out.pixels.data());
  }
  bench::countFaults(state, bench::pageFaults() - before);
  bench::countCpu(state, bench::processCpuSeconds() - cpu);
  bench::recordLoad(state);
  // Published as a counter next to the measured time, to be compared with the ratio to the plain
  // copy.
  state.counters["target"] = lookTarget(s);
  setRenderThreads(0);
}

void registerAll(const std::vector<std::array<std::int32_t, 2>> &sizes, bool once) {
  // Holds pointers, so a scene stays where it is when the vector grows for the next size. The
  // closures keep references to these scenes and are run after this function has returned.
  static std::vector<std::unique_ptr<Scene>> scenes;
  // Static for the same reason: the closures refer to its entries and their bodies.
  static const std::vector<FacilityBench> list = facilityBenches();
  for (const auto &size : sizes) {
    scenes.push_back(std::make_unique<Scene>(size[0], size[1]));
    const Scene &scene = *scenes.back();
    // Looks also on 2 and 4 threads, for their scaling from 1 to all.
    for (unsigned threads : {0u, 1u, 2u, 4u, 8u}) {
      // At 2 and 4 threads the facilities and the fast copy are left out, while the plain copy is
      // still registered so that the looks have a baseline.
      const bool looksOnly = threads == 2 || threads == 4;
      // For 1920 by 1080 this gives /1920x1080/t8 on eight threads and /1920x1080/tall when
      // threads is 0.
      const std::string suffix = "/" + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                 "/t" +
                                 (threads == 0 ? std::string("all") : std::to_string(threads));
      auto tune = [&](benchmark::internal::Benchmark *b) {
        // Wall-clock time is what matters here, because the work runs on several threads and the
        // CPU time of the calling thread would miss most of it.
        b->Unit(benchmark::kMillisecond)->UseRealTime();
        if (once) b->Iterations(1);
      };
      if (threads != 1 && !looksOnly)
        tune(benchmark::RegisterBenchmark(
            ("baseline_fastcopy" + suffix).c_str(), [&scene, threads](benchmark::State &state) {
              Frame dst(scene.current.width, scene.current.height);
              // Evaluated when the benchmark runs, not when it is registered, so 0 becomes the
              // thread count in force at that moment.
              bench::FastCopy fast(threads == 0 ? renderThreads() : threads);
              const std::size_t bytes = scene.current.size() * sizeof(Pixel);
              // One copy before the clock starts touches both buffers, so that first-use costs
              // stay out of the timed loop.
              fast.copy(dst.pixels.data(), scene.current.pixels.data(), bytes);
              // A start value in seconds far above a real copy, so the first measurement replaces
              // it.
              double best = 1e9;
              for (auto _ : state) {
                const auto t0 = std::chrono::steady_clock::now();
                fast.copy(dst.pixels.data(), scene.current.pixels.data(), bytes);
                benchmark::ClobberMemory();
                best = std::min(
                    best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
              }
              // The yardstick is the best copy: what the machine allows.
              state.counters["best_ms"] = best * 1e3;
              bench::recordLoad(state);
            }));
      tune(benchmark::RegisterBenchmark(
          ("baseline_copy" + suffix).c_str(), [&scene, threads](benchmark::State &state) {
            setRenderThreads(threads);
            Frame dst(scene.current.width, scene.current.height, Uninitialized{});
            for (auto _ : state) {
              copyInto(dst, scene.current);
              benchmark::ClobberMemory();
            }
            bench::recordLoad(state);
            setRenderThreads(0);
          }));
      for (const FacilityBench &f : list)
        if (!looksOnly && (threads != 8 || f.computeBound))
          tune(benchmark::RegisterBenchmark((std::string(f.name) + suffix).c_str(),
                                            [&scene, threads, &f](benchmark::State &state) {
                                              // f is captured by reference, unlike threads, which
                                              // is a loop variable and has to be captured by
                                              // value.
                                              runFacility(state, scene, threads, f.body);
                                            }));
      // Starts at 1, so preset 0 is not measured.
      for (int look = 1; look < lookCount; ++look) {
        std::string name = std::string("look ") + presetName(look);
        tune(benchmark::RegisterBenchmark((name + suffix).c_str(),
                                          [&scene, threads, look](benchmark::State &state) {
                                            runLook(state, scene, threads, look);
                                          }));
      }
      // Host renders are registered once per size, for the all-threads case only, and share the
      // suffix and tuning of the others.
      if (threads == 0) zarvik::bench::registerHostBenchmarks(size[0], size[1], suffix, tune);
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  bool small = false;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    // Removed from the list because it is this program's own option; the benchmark library gets
    // the remaining arguments.
    if (std::strcmp(argv[i], "--small") == 0)
      small = true;
    else
      args.push_back(argv[i]);
  }
  // Has to be an int that can change: Initialize takes out the flags it recognises and lowers the
  // count.
  int count = int(args.size());
  if (small)
    registerAll({{320, 180}}, true);
  else
    registerAll({{1920, 1080}, {3840, 2160}}, false);
  benchmark::Initialize(&count, args.data());
  // Must live until the run ends, since it gathers the baselines from earlier results to work out
  // later ratios.
  zarvik::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
