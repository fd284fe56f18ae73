// Reports every figure also as a ratio to the plain frame copy measured in
// the same run at the same size and thread count.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace zarvik::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override;

private:
  std::map<std::string, double> baselines_; // "WxH/tN" -> seconds per frame
};

// "name/WxH/tN" -> "WxH/tN"
std::string configurationOf(const std::string &benchmarkName);

} // namespace zarvik::bench
