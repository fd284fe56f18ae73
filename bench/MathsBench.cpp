// The engine's own maths functions against the C library's, and the passes
// that call them.
//
// fn/<use>/<engine|libc>: one call per argument over the arguments of one
// call site at 1080p (sort curve columns, wobble rows, scanline rows, echo
// angles and zooms, ellipse and motion selections per pixel), in one run, so
// the two are directly comparable. pass/<name>: renders through process at
// 1080p on one thread, with the functions in their passes; built against an
// earlier tree (which called the C library), the same file gives the figures
// before the change.
//
//   build/bench/zarvik_maths_bench
//   taskset -c 3 build/bench/zarvik_maths_bench --benchmark_filter=pass/
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/Picture.h"
#include "engine/Numeric.h"
#include "engine/Pipeline.h"
#include "parallel/Parallel.h"

#if __has_include("engine/Trigonometry.h")
#include "engine/Hypotenuse.h"
#include "engine/Power.h"
#include "engine/Rounding.h"
#include "engine/Trigonometry.h"
// Set only where the tree has the engine's maths headers. Without it the fn/ group is left out and
// the pass/ group still builds.
#define ZARVIK_ENGINE_MATHS 1
#endif

using namespace zarvik;

namespace {

constexpr std::int32_t width = 1920, height = 1080;
constexpr double renderTime = 30;

#if defined(ZARVIK_ENGINE_MATHS)

// Radians rising by 1/48 per column from 0.03 * 30 = 0.9 to about 40.9 at column 1919, so the
// arguments cover several periods and not just the first.
std::vector<double> sortCurve() {
  std::vector<double> v;
  for (std::int32_t x = 0; x < width; ++x)
    v.push_back(0.03 * renderTime + x / 48.0);
  return v;
}

// From 5.1 at row 0 to about 65 at row 1079, in steps of 1/18.
std::vector<double> wobbleRows() {
  std::vector<double> v;
  for (std::int32_t y = 0; y < height; ++y)
    v.push_back(renderTime * 0.17 + y / 18.0);
  return v;
}

// Whole multiples of pi, where the cosine alternates between 1 and -1. They reach about 3390, so
// reducing large arguments is part of what is timed.
std::vector<double> scanlineRows() {
  std::vector<double> v;
  for (std::int32_t y = 0; y < height; ++y)
    v.push_back(std::numbers::pi * y);
  return v;
}

// One row of the ellipse selection's normalised coordinates per row step.
std::vector<std::pair<double, double>> ellipsePoints() {
  // Every eighth row gives 135 rows of 1920 columns, 259200 pairs. The C library's cos and sin
  // here only prepare the arguments and are not timed.
  std::vector<std::pair<double, double>> v;
  const double c = std::cos(0.3), s = std::sin(0.3);
  for (std::int32_t y = 0; y < height; y += 8)
    for (std::int32_t x = 0; x < width; ++x) {
      // Pixel centres relative to the middle of the frame: column 0 gives 0.5 / 1920 - 0.5, about
      // -0.4997. The offset is then turned by 0.3 radians and divided by the radius 0.25, so a
      // length of 1 lies on the edge.
      const double dx = (x + 0.5) / width - 0.5, dy = (y + 0.5) / height - 0.5;
      v.push_back({(c * dx - s * dy) / 0.25, (s * dx + c * dy) / 0.25});
    }
  return v;
}

// Hashing the index instead of drawing random numbers gives the same vectors in every run and to
// both variants. A unit value u becomes 16 * (2u - 1), so 0 maps to -16 and 0.5 to 0.
std::vector<std::pair<double, double>> motionVectors() {
  std::vector<std::pair<double, double>> v;
  for (std::uint32_t i = 0; i < 100000; ++i)
    v.push_back({16 * (2.0 * toUnit(hash32(i)) - 1), 16 * (2.0 * toUnit(hash32(~i)) - 1)});
  return v;
}

// Times a whole pass over args per iteration. The results are summed and the sum handed to
// DoNotOptimize, or the compiler could drop the calls. Counting items makes the rate one per call,
// comparable between lists of 6 and of 1920 arguments.
template <class F> void unary(benchmark::State &state, const std::vector<double> &args, F f) {
  for (auto _ : state) {
    double sum = 0;
    for (double x : args)
      sum += f(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(args.size()));
}

template <class F>
void binary(benchmark::State &state, const std::vector<std::pair<double, double>> &args, F f) {
  for (auto _ : state) {
    double sum = 0;
    for (auto [x, y] : args)
      sum += f(x, y);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(args.size()));
}

void registerFunctions() {
  struct Unary {
    const char *use;
    std::vector<double> args;
    double (*engine)(double);
    double (*libc)(double);
  };
  const std::vector<double> angles = {-0.087, -0.175, -0.262, -0.349, 0.5, -1.2};
  // The factor 7.3 is applied inside both rounding functions, so it costs each side the same. The
  // first wobble argument, 5.1, becomes 37.23 and rounds to 37.
  std::vector<Unary> unaries = {
      {"sin/sort_curve", sortCurve(), maths::sin, [](double x) { return std::sin(x); }},
      {"sin/wobble", wobbleRows(), maths::sin, [](double x) { return std::sin(x); }},
      {"cos/scanlines", scanlineRows(), maths::cos, [](double x) { return std::cos(x); }},
      {"cos/echo_angles", angles, maths::cos, [](double x) { return std::cos(x); }},
      {"round/tear_offsets", wobbleRows(), [](double x) { return roundHalfAway(x * 7.3); },
       [](double x) { return std::round(x * 7.3); }},
  };
  // The lambdas capture u by value because they run from main, after this function has returned
  // and its vectors are gone. Registering the two variants together puts their figures on
  // neighbouring lines.
  for (const Unary &u : unaries) {
    benchmark::RegisterBenchmark(("fn/" + std::string(u.use) + "/engine").c_str(),
                                 [u](benchmark::State &s) { unary(s, u.args, u.engine); });
    benchmark::RegisterBenchmark(("fn/" + std::string(u.use) + "/libc").c_str(),
                                 [u](benchmark::State &s) { unary(s, u.args, u.libc); });
  }
  const std::vector<double> zooms = {0.8, 0.95, 1.02, 1.2};
  benchmark::RegisterBenchmark("fn/pow/echo_zoom/engine", [zooms](benchmark::State &s) {
    unary(s, zooms, [](double x) { return maths::pow(x, 3); });
  });
  benchmark::RegisterBenchmark("fn/pow/echo_zoom/libc", [zooms](benchmark::State &s) {
    unary(s, zooms, [](double x) { return std::pow(x, 3.0); });
  });
  struct Binary {
    const char *use;
    std::vector<std::pair<double, double>> args;
  };
  for (const Binary &b :
       {Binary{"hypot/ellipse", ellipsePoints()}, Binary{"hypot/motion", motionVectors()}}) {
    benchmark::RegisterBenchmark(("fn/" + std::string(b.use) + "/engine").c_str(),
                                 [b](benchmark::State &s) { binary(s, b.args, maths::hypot); });
    benchmark::RegisterBenchmark(
        ("fn/" + std::string(b.use) + "/libc").c_str(), [b](benchmark::State &s) {
          binary(s, b.args, [](double x, double y) { return std::hypot(x, y); });
        });
  }
}

#endif

void registerPasses() {
  struct Pass {
    const char *name;
    std::function<void(Settings &)> edit;
  };
  // Each edit is applied to fresh default Settings, so nothing carries over from one pass to the
  // next. Both selection passes use the same noise of 0.3.
  const std::vector<Pass> passes = {
      {"echoes",
       [](Settings &s) {
         s.feedback = 0.8;
         s.feedbackRotate = 5;
       }},
      {"sort_curved",
       [](Settings &s) {
         s.sort = 1;
         s.direction = 9;
         s.thresholdDrift = 0.2;
       }},
      {"tearing", [](Settings &s) { s.tear = 0.6; }},
      {"wobble", [](Settings &s) { s.wobble = 0.5; }},
      {"scanlines", [](Settings &s) { s.scanlines = 0.5; }},
      {"selection_ellipse",
       [](Settings &s) {
         s.noise = 0.3;
         s.selection = 5;
         s.maskRotation = 20;
       }},
      {"selection_motion",
       [](Settings &s) {
         s.noise = 0.3;
         s.selection = 3;
       }},
  };
  // Built once and shared by the registered lambdas, which keep the frames alive after this
  // function returns. The second picture is shifted by 3 pixels and serves as the previous frame.
  auto frames = std::make_shared<std::pair<Frame, Frame>>(bench::benchPicture(width, height, 0),
                                                          bench::benchPicture(width, height, 3));
  for (const Pass &p : passes) {
    Settings s;
    p.edit(s);
    benchmark::RegisterBenchmark(("pass/" + std::string(p.name) + "/t1").c_str(),
                                 [s, frames](benchmark::State &state) {
                                   // Set outside the loop, so that changing the thread count is
                                   // not timed.
                                   setRenderThreads(1);
                                   for (auto _ : state) {
                                     // The output frame is created and destroyed inside the loop,
                                     // so its memory handling counts towards the pass.
                                     Frame out = process(frames->first, &frames->second, s,
                                                         renderTime, 1, 1, {});
                                     benchmark::DoNotOptimize(out.pixels.data());
                                   }
                                   setRenderThreads(0);
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}

} // namespace

int main(int argc, char **argv) {
#if defined(ZARVIK_ENGINE_MATHS)
  // Registration has to come before the run, which sees only what is registered by then.
  registerFunctions();
#endif
  registerPasses();
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the library's own flags, so anything left besides the program
  // name is a mistake and ends the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
