// What the machine was doing around a figure: its load average, this
// process's processor time, and a competing render in a process of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace zarvik::bench {

// The one-minute load average; -1 where the system does not report it.
double loadAverage();

// User and system processor time of every thread of this process so far, in
// seconds.
double processCpuSeconds();

// Adds "load", the one-minute load average when the figure was taken, to the
// state's counters.
void recordLoad(benchmark::State &state);

// Another program (args[0] and its arguments) started for the scope's
// lifetime and ended with it; it is ended too if this process dies first.
class Competitor {
public:
  explicit Competitor(const std::vector<std::string> &args);
  ~Competitor();
  Competitor(const Competitor &) = delete;
  Competitor &operator=(const Competitor &) = delete;
  bool running() const { return pid_ > 0; }

private:
  int pid_ = -1;
};

// Makes the calling process end when the process that started it does.
void endWithParent();

// The path of the running program, for starting another copy of it.
std::string selfPath();

} // namespace zarvik::bench
