// Reports every figure also as a ratio to the plain frame copy measured in
// the same run at the same size and thread count ("x_copy") and to the
// fastest copy ("x_fast", see FastCopy.h), and for 8-thread runs the
// parallel efficiency against the same figure on one thread:
// t1 / (8 x t8).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace zarvik::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override;

private:
  std::map<std::string, double> baselines_; // "WxH/tN" -> time per frame
  std::map<std::string, double> fastest_;   // the same for the fastest copy
  std::map<std::string, double> oneThread_; // "name/WxH" -> time per frame on t1
};

// "name/WxH/tN" -> "WxH/tN"
std::string configurationOf(const std::string &benchmarkName);

// "name/WxH/tN" -> "name/WxH" and "tN"
std::string figureOf(const std::string &benchmarkName);
std::string threadsOf(const std::string &benchmarkName);

} // namespace zarvik::bench
