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

// Reports seconds of processor time over the state's iterations as
// "cpu_ms", milliseconds per iteration.
void countCpu(benchmark::State &state, double seconds);

// Adds "load", the one-minute load average when the figure was taken, to the
// state's counters.
void recordLoad(benchmark::State &state);

// Another program (args[0] and its arguments) started for the scope's
// lifetime and ended with it. Its last argument is the number of a file
// descriptor it writes one byte to once it is under way (see signalReady);
// the constructor waits for that byte, at most ten seconds.
class Competitor {
public:
  explicit Competitor(std::vector<std::string> args);
  ~Competitor();
  Competitor(const Competitor &) = delete;
  Competitor &operator=(const Competitor &) = delete;
  // Started and under way.
  bool running() const { return pid_ > 0 && ready_; }

private:
  int pid_ = -1;
  bool ready_ = false;
};

// In a competitor: tells the program that started it that it is under way.
void signalReady(int fd);

// Makes the calling process end when the process that started it does.
void endWithParent();

// The path of the running program, for starting another copy of it.
std::string selfPath();

} // namespace zarvik::bench
