/*
 * Adds ratio counters to a copy of each batch of results and passes it to the console reporter.
 * Keys cut from the benchmark names match a figure to its references, which stay in the maps
 * between calls. A reference must therefore be reported before the figures that use it; until then
 * their counter is left out.
 */
#include "bench/Baseline.h"

namespace zarvik::bench {

std::string configurationOf(const std::string &name) {
  const auto slash = name.find('/');
  if (slash == std::string::npos) return {};
  auto rest = name.substr(slash + 1);
  // Drop Google Benchmark's own suffixes such as "/real_time".
  const auto t = rest.find("/t");
  if (t == std::string::npos) return rest;
  // For "sort/1920x1080/t8/real_time", rest is "1920x1080/t8/real_time". The search starts after
  // "/t" and cuts at the next slash, leaving "1920x1080/t8".
  const auto end = rest.find('/', t + 2);
  return end == std::string::npos ? rest : rest.substr(0, end);
}

std::string threadsOf(const std::string &name) {
  const std::string config = configurationOf(name);
  const auto slash = config.find('/');
  return slash == std::string::npos ? std::string() : config.substr(slash + 1);
}

std::string figureOf(const std::string &name) {
  const auto slash = name.find('/');
  if (slash == std::string::npos) return name;
  const std::string config = configurationOf(name);
  const auto cut = config.find('/');
  return name.substr(0, slash + 1) + (cut == std::string::npos ? config : config.substr(0, cut));
}

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  std::vector<Run> out = runs;
  for (Run &run : out) {
    const std::string name = run.benchmark_name();
    const std::string config = configurationOf(name);
    const double seconds = run.GetAdjustedRealTime();
    if (name.rfind("baseline_copy/", 0) == 0) baselines_[config] = seconds;
    if (name.rfind("baseline_fastcopy/", 0) == 0) {
      const auto best = run.counters.find("best_ms");
      // best_ms is in milliseconds, the unit of every figure here.
      fastest_[config] = best != run.counters.end() ? best->second.value : seconds;
    }
    const auto base = baselines_.find(config);
    // The zero test avoids a division by zero. The baseline itself was stored just above, so its
    // own ratio is 1.
    if (base != baselines_.end() && base->second > 0)
      run.counters["x_copy"] = benchmark::Counter(seconds / base->second);
    const auto fast = fastest_.find(config);
    if (fast != fastest_.end() && fast->second > 0)
      run.counters["x_fast"] = benchmark::Counter(seconds / fast->second);
    const std::string threads = threadsOf(name);
    if (threads == "t1") oneThread_[figureOf(name)] = seconds;
    const auto one = oneThread_.find(figureOf(name));
    // With 80 ms on one thread and 12.5 ms on eight, this gives 80 / (8 x 12.5) = 0.8.
    if (threads == "t8" && one != oneThread_.end() && seconds > 0)
      run.counters["eff_1to8"] = benchmark::Counter(one->second / (8 * seconds));
  }
  ConsoleReporter::ReportRuns(out);
}

} // namespace zarvik::bench
