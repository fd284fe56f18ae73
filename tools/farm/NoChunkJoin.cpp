// A build without FFmpeg's libraries joins no chunk videos.
#include "tools/farm/Assemble.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

std::vector<std::string> assemble(const Assembly &, const std::vector<AssemblyPart> &) {
  refuseVideo();
}

} // namespace zarvik::tool
