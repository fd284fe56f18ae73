// The row-parallel executor on its own and under the looks: the cost of an
// empty job, the processor time per render on one thread and on all, and a
// render's time while another many-threaded render runs on the machine.
// Every figure carries "load", the machine's one-minute load average when it
// was taken.
//
//   build/bench/zarvik_pool_bench
//   build/bench/zarvik_pool_bench --benchmark_filter=empty_job
//   build/bench/zarvik_pool_bench --small       320x180, one pass each (CI)
//
// Figures:
//   empty_job/<rows>/tN    a job whose body does nothing: median_us and p90_us
//                          of single jobs, one after another
//   look <name>/WxH/tN     renders through the pipeline: cpu_ms, the processor
//                          time of the whole process per render
//   busy look <name>/...   the same while a second process renders the same
//                          look on all threads; x_quiet is the time over the
//                          quiet figure of the same run
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/Machine.h"
#include "bench/Picture.h"
#include "engine/Pipeline.h"
#include "engine/Temporal.h"
#include "looks/Library.h"
#include "parallel/Parallel.h"

using namespace zarvik;

namespace {

constexpr double renderTime = 30;

struct Scene {
  Frame current, previous;
  Scene(std::int32_t w, std::int32_t h)
      : current(bench::benchPicture(w, h, 0)), previous(bench::benchPicture(w, h, 3)) {}
};

struct Render {
  const Scene &scene;
  Settings settings;
  Inputs inputs;

  Render(const Scene &scene, int look) : scene(scene), settings(preset(look)) {
    const TemporalPlan plan = temporalPlan(settings, renderTime, 0, 1000);
    inputs.first = 0;
    inputs.last = 1000;
    for (double t : plan.historyTimes)
      inputs.history.push_back({t, FrameView(scene.previous)});
  }
  void operator()() const {
    Frame out = process(scene.current, inputs, settings, renderTime, 1, 1, {});
    benchmark::DoNotOptimize(out.pixels.data());
  }
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const auto k = std::size_t(q * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

void emptyJob(benchmark::State &state, std::int32_t rows, unsigned threads) {
  setRenderThreads(threads);
  const std::int64_t cost = std::int64_t(1920) * rows;
  const auto nothing = [](std::int32_t, std::int32_t) {};
  parallelRows(rows, cost, {}, nothing); // the pool is started
  std::vector<double> times;
  const double cpu0 = bench::processCpuSeconds();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    parallelRows(rows, cost, {}, nothing);
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["median_us"] = quantile(times, 0.5);
  state.counters["p90_us"] = quantile(times, 0.9);
  state.counters["cpu_us"] = (bench::processCpuSeconds() - cpu0) * 1e6 / n;
  bench::recordLoad(state);
  setRenderThreads(0);
}

void renderLook(benchmark::State &state, const Scene &scene, int look, unsigned threads,
                bool busy) {
  std::unique_ptr<bench::Competitor> other;
  if (busy) {
    other = std::make_unique<bench::Competitor>(std::vector<std::string>{
        bench::selfPath(), "--compete", std::to_string(look), std::to_string(scene.current.width),
        std::to_string(scene.current.height)});
    if (!other->running()) {
      state.SkipWithError("the competing render could not be started");
      return;
    }
  }
  setRenderThreads(threads);
  const Render render(scene, look);
  render(); // the figures are those of a steady stream
  const double cpu = bench::processCpuSeconds();
  for (auto _ : state)
    render();
  bench::countCpu(state, bench::processCpuSeconds() - cpu);
  bench::recordLoad(state);
  setRenderThreads(0);
}

// Renders look on all threads until this process is ended.
[[noreturn]] void compete(int look, std::int32_t w, std::int32_t h, int readyFd) {
  bench::endWithParent();
  const Scene scene(w, h);
  const Render render(scene, look);
  render();
  bench::signalReady(readyFd);
  for (;;)
    render();
}

// Adds x_quiet to every busy figure: its time over the quiet figure of the
// same name measured before it in the run.
class QuietRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    std::vector<Run> out = runs;
    for (Run &run : out) {
      const std::string name = run.benchmark_name();
      const double seconds = run.GetAdjustedRealTime();
      if (name.rfind("busy ", 0) == 0) {
        const auto quiet = quiet_.find(name.substr(5));
        if (quiet != quiet_.end() && quiet->second > 0)
          run.counters["x_quiet"] = benchmark::Counter(seconds / quiet->second);
      } else {
        quiet_[name] = seconds;
      }
    }
    ConsoleReporter::ReportRuns(out);
  }

private:
  std::map<std::string, double> quiet_;
};

void registerAll(std::int32_t w, std::int32_t h, bool once) {
  static std::vector<std::unique_ptr<Scene>> scenes;
  auto tune = [&](benchmark::internal::Benchmark *b) {
    b->UseRealTime();
    if (once) b->Iterations(1);
    return b;
  };
  for (unsigned threads : {1u, 2u, 8u, 0u}) {
    const std::string t = threads == 0 ? "tall" : "t" + std::to_string(threads);
    tune(benchmark::RegisterBenchmark(
             ("empty_job/" + std::to_string(h) + "/" + t).c_str(),
             [h, threads](benchmark::State &state) { emptyJob(state, h, threads); }))
        ->Unit(benchmark::kMicrosecond);
  }
  scenes.push_back(std::make_unique<Scene>(w, h));
  const Scene &scene = *scenes.back();
  const std::string size = "/" + std::to_string(w) + "x" + std::to_string(h);
  for (int look = 1; look < lookCount; ++look) {
    const std::string name = std::string("look ") + presetName(look) + size;
    for (unsigned threads : {1u, 0u})
      tune(benchmark::RegisterBenchmark((name + (threads == 0 ? "/tall" : "/t1")).c_str(),
                                        [&scene, look, threads](benchmark::State &state) {
                                          renderLook(state, scene, look, threads, false);
                                        }))
          ->Unit(benchmark::kMillisecond);
    tune(benchmark::RegisterBenchmark(
             ("busy " + name + "/tall").c_str(),
             [&scene, look](benchmark::State &state) { renderLook(state, scene, look, 0, true); }))
        ->Unit(benchmark::kMillisecond);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 6 && std::strcmp(argv[1], "--compete") == 0)
    compete(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  bool small = false;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--small") == 0)
      small = true;
    else
      args.push_back(argv[i]);
  }
  int count = int(args.size());
  if (small)
    registerAll(320, 180, true);
  else
    registerAll(1920, 1080, false);
  benchmark::Initialize(&count, args.data());
  QuietRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
