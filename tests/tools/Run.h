// Running the built zarvik-render program from the tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace zarvik::tool::test {

namespace fs = std::filesystem;

struct Result {
  int code = -1; // exit code, 128 + signal when killed
  std::string out, err;
};

inline std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs argv (argv[0] a full path); env entries ("NAME=VALUE") replace or add
// variables of this process's environment. Standard input is input, or
// /dev/null when empty. started, when given, is called with the child's
// process id as soon as it runs.
inline Result runProgram(const fs::path &scratch, std::vector<std::string> argv,
                         const std::vector<std::string> &env = {}, const fs::path &input = {},
                         int signal = 0, int signalAfterMs = 0,
                         const std::function<void(pid_t)> &started = {}) {
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string &o : env)
      replaced = replaced || o.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  for (const std::string &o : env)
    environment.push_back(o);
  std::vector<char *> argp, envp;
  for (std::string &a : argv)
    argp.push_back(a.data());
  for (std::string &e : environment)
    envp.push_back(e.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);

  const fs::path out = scratch / ".stdout", err = scratch / ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Result r;
  if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) {
    int status = 0;
    if (started) started(pid);
    if (signal != 0) {
      usleep(useconds_t(signalAfterMs) * 1000);
      kill(pid, signal);
    }
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = readFile(out);
  r.err = readFile(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Runs the built zarvik-render with args.
inline Result runTool(const fs::path &scratch, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}, const fs::path &input = {}) {
  std::vector<std::string> argv = {ZARVIK_RENDER_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(scratch, argv, env, input);
}

} // namespace zarvik::tool::test
