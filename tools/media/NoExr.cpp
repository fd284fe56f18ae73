// OpenEXR stand-ins for builds without the library: every call is refused
// with the same plain reason.
#include "tools/media/ImageFiles.h"

namespace zarvik::tool {

namespace {

[[noreturn]] void unavailable(const std::string &path) {
  throw Failure("cannot use " + path +
                ": EXR is not available in this build (built without "
                "OpenEXR)");
}

} // namespace

bool exrAvailable() { return false; }
ImageInfo readExrInfo(const std::string &path) { unavailable(path); }
Picture readExr(const std::string &path) { unavailable(path); }
void writeExr(const std::string &path, const Picture &) { unavailable(path); }

} // namespace zarvik::tool
