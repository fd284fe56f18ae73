// The hidden name an output file is written under until it is complete:
// ".shot.partial-HOST-PID.mkv" for "shot.mkv", naming the machine and the
// process writing it, in the target's folder.
#pragma once

#include <string>

namespace zarvik::tool {

// What separates the target's stem from the writer in a partial name.
inline constexpr const char *partialMarker = ".partial-";

// This machine's name as partial names carry it.
std::string hostName();

// The name path is written under by this process.
std::string partialName(const std::string &path);

} // namespace zarvik::tool
