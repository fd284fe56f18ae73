/*
 * Starts a program with its standard streams redirected, moves bytes through the pipes and
 * collects how it ended. The constructor sets up the pipes and an unnamed error file, spawns the
 * program and keeps only this side's pipe ends. After that a caller feeds input and reads output,
 * closes input so that the child sees end of file, and takes the result from wait and errorText.
 * The destructor completes whichever of closing and waiting remain.
 */
#include "tools/media/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/media/Failure.h"

extern char **environ;

namespace zarvik::tool {

std::string findProgram(const std::string &name) {
  const char *path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    // An empty entry would mean the current folder; it is not searched.
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + name;
      struct stat info {};
      // The regular-file test keeps out folders, which can also pass the X_OK check.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return "";
}

namespace {

struct Pipe {
  int read = -1, write = -1;
  void open() {
    int fds[2];
    // Close-on-exec keeps both ends out of the child, apart from the copies made by dup2, whose
    // flag is clear; a stray write end would hold back end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw Failure(std::string("cannot create a pipe: ") + std::strerror(errno));
    read = fds[0];
    write = fds[1];
    // Frames are megabytes: a larger pipe means fewer switches between the
    // programs (the system may refuse; the default size still works).
    ::fcntl(read, F_SETPIPE_SZ, 1 << 20);
  }
  void close() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

int temporaryFile() {
  std::string name = (std::filesystem::temp_directory_path() / "zarvik-render-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw Failure(std::string("cannot create a temporary file: ") + std::strerror(errno));
  ::unlink(name.c_str());
  // Already unlinked, the file lasts until the last descriptor on it closes, so nothing needs
  // deleting later.
  return fd;
}

} // namespace

Child::Child(const std::vector<std::string> &argv, bool pipeIn, bool pipeOut, bool shareOut) {
  Pipe in, out;
  errors = temporaryFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  try {
    if (pipeIn) {
      in.open();
      posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (pipeOut) {
      out.open();
      posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    } else if (!shareOut) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn returns the error number rather than setting errno, and takes args[0] as a path
    // without searching PATH.
    const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (failed != 0) throw Failure("cannot start " + argv[0] + ": " + std::strerror(failed));
  } catch (...) {
    // The destructor does not run when the constructor throws, so everything opened so far is
    // released here.
    posix_spawn_file_actions_destroy(&actions);
    in.close();
    out.close();
    ::close(errors);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pipeIn) {
    ::close(in.read);
    input = in.write;
  }
  // With our copy of the write end left open, reads would never see the child's end of file.
  if (pipeOut) {
    ::close(out.write);
    output = out.read;
  }
}

// Both pipes close before the wait: a child still reading gets end of file and one still writing
// gets a broken pipe, so neither stays blocked on them.
Child::~Child() {
  closeInput();
  closeOutput();
  wait();
  if (errors >= 0) ::close(errors);
}

bool Child::readAll(void *data, std::size_t bytes) {
  auto *p = static_cast<char *>(data);
  while (bytes > 0) {
    const ssize_t n = ::read(output, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= std::size_t(n);
  }
  return true;
}

std::size_t Child::readSome(void *data, std::size_t bytes) {
  for (;;) {
    const ssize_t n = ::read(output, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? std::size_t(n) : 0;
  }
}

bool Child::writeAll(const void *data, std::size_t bytes) {
  const auto *p = static_cast<const char *>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(input, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= std::size_t(n);
  }
  return true;
}

void Child::closeInput() {
  if (input >= 0) ::close(input);
  input = -1;
}

void Child::closeOutput() {
  if (output >= 0) ::close(output);
  output = -1;
}

int Child::wait() {
  if (pid < 0) return -1;
  // Reaped once only; later calls answer from the stored status.
  if (!waited) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    waited = true;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string Child::errorText() const {
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  off_t at = 0;
  // pread leaves the file offset alone. The child's descriptor shares it, so a plain read would
  // disturb where the child writes next.
  while ((n = ::pread(errors, buffer, sizeof buffer, at)) > 0 && text.size() < 4096) {
    text.append(buffer, std::size_t(n));
    at += n;
  }
  // Leading blanks and empty lines are passed over, then the text is cut at the next line break.
  const std::size_t start = text.find_first_not_of(" \r\n");
  if (start == std::string::npos) return "";
  const std::size_t end = text.find_first_of("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace zarvik::tool
