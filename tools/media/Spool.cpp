/*
 * Drains standard input into a uniquely named temporary file, which exists as long as the object
 * does. The whole input is read before the constructor returns.
 */
#include "tools/media/Spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/media/Failure.h"

namespace zarvik::tool {

namespace {

// write() may take just part of the data or be interrupted by a signal, so it is repeated until
// nothing is left.
bool writeAll(int fd, const char *data, std::size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    bytes -= std::size_t(n);
  }
  return true;
}

} // namespace

SpooledInput::SpooledInput() {
  file = (std::filesystem::temp_directory_path() / "zarvik-render-input-XXXXXX").string();
  // Replaces the X's in file with the name actually created.
  const int fd = ::mkostemp(file.data(), O_CLOEXEC);
  if (fd < 0) throw Failure(std::string("cannot create a temporary file: ") + std::strerror(errno));
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close() and unlink() can change errno. The destructor does not run when a
      // constructor throws, so each failing path removes the file itself.
      const int error = errno;
      ::close(fd);
      ::unlink(file.c_str());
      throw Failure(std::string("cannot read standard input: ") + std::strerror(error));
    }
    if (n == 0) break;
    if (!writeAll(fd, buffer.data(), std::size_t(n))) {
      const int error = errno;
      ::close(fd);
      ::unlink(file.c_str());
      throw Failure("cannot keep standard input in " + file + ": " + std::strerror(error));
    }
  }
  // Some write errors surface only on closing.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    throw Failure("cannot keep standard input in " + file + ": " + std::strerror(error));
  }
}

SpooledInput::~SpooledInput() { ::unlink(file.c_str()); }

} // namespace zarvik::tool
