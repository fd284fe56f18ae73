/*
 * Supplies benchmark counters with load and processor time, and runs a competing process beside a
 * measurement. The two processes meet over a pipe: the constructor passes the write end's number
 * as the last argument and waits, the started program answers through signalReady, and the
 * destructor ends it.
 */
#include "bench/Machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace zarvik::bench {

double loadAverage() {
  double load = -1;
  if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

double processCpuSeconds() {
#if defined(__linux__)
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#else
  return 0;
#endif
}

void countCpu(benchmark::State &state, double seconds) {
  state.counters["cpu_ms"] =
      seconds * 1e3 / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void recordLoad(benchmark::State &state) { state.counters["load"] = loadAverage(); }

std::string selfPath() {
#if defined(__linux__)
  char path[4096];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, std::size_t(n));
#endif
  return {};
}

void endWithParent() {
#if defined(__linux__)
  // Requested before the parent check, so that a parent dying between the two steps still raises
  // the signal.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) std::_Exit(0); // the parent is already gone
#endif
}

Competitor::Competitor(std::vector<std::string> args) {
#if defined(__linux__)
  int fds[2];
  if (pipe(fds) != 0) return;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // Appended before the pointers are taken, as growing the vector can move its strings.
  args.push_back(std::to_string(fds[1]));
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) pid_ = pid;
  // With this copy closed, a child that exits early ends the wait at once: poll reports the
  // hang-up, read returns 0 and ready_ stays false.
  close(fds[1]);
  pollfd wait{fds[0], POLLIN, 0};
  char byte = 0;
  ready_ = pid_ > 0 && poll(&wait, 1, 10000) == 1 && read(fds[0], &byte, 1) == 1;
  close(fds[0]);
#else
  (void)args;
#endif
}

void signalReady(int fd) {
#if defined(__linux__)
  const char byte = 1;
  if (write(fd, &byte, 1) != 1) std::_Exit(1);
  close(fd);
#else
  (void)fd;
#endif
}

Competitor::~Competitor() {
#if defined(__linux__)
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaps the child, so that it leaves no zombie behind.
  waitpid(pid_, &status, 0);
#endif
}

} // namespace zarvik::bench
