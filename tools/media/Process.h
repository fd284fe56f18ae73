// Child programs started from an argument vector (never through a shell, so
// no file name can change the command), with optional pipes.
#pragma once

#include <string>
#include <vector>

namespace zarvik::tool {

// The program's full path from the folders of PATH; empty when not found.
std::string findProgram(const std::string &name);

class Child {
public:
  // argv[0] must be a full path (see findProgram). The child's standard error
  // goes to a temporary file, read back by errorText().
  // shareOut: the child writes to this process's standard output (pipeOut
  // must be false).
  Child(const std::vector<std::string> &argv, bool pipeIn, bool pipeOut, bool shareOut = false);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // Whole-buffer transfers; false at end of data or a broken pipe.
  bool readAll(void *data, std::size_t bytes);
  // Up to bytes; 0 at end of data.
  std::size_t readSome(void *data, std::size_t bytes);
  bool writeAll(const void *data, std::size_t bytes);
  void closeInput();
  void closeOutput();
  // Waits for the child; the exit code, or 128 + signal number.
  int wait();
  // The first line the child wrote to its standard error.
  std::string errorText() const;

private:
  int pid = -1;
  int input = -1;  // our end of the child's standard input
  int output = -1; // our end of the child's standard output
  int errors = -1; // the temporary file holding the child's standard error
  bool waited = false;
  int status = 0;
};

} // namespace zarvik::tool
