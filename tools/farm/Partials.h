// Unfinished output files. Each file is written under a hidden name beside
// its target that names the machine and process writing it
// (".shot.partial-HOST-PID.mkv" for "shot.mkv") and renamed when complete.
// A process killed outright cannot remove its partial file; a later run finds
// it and, once its writer is known to be gone, removes it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/media/Partial.h"

namespace zarvik::tool {

struct PartialFile {
  std::string path;   // the partial file
  std::string target; // the name it would have been renamed to, in the same folder
  std::string host;
  int pid = 0;
};

// Partial files in folder (by name only).
std::vector<PartialFile> findPartials(const std::string &folder);

// Gone: on this machine, no process with that number runs this program; on
// another machine, nothing has touched the file for an hour.
bool writerGone(const PartialFile &partial);

// Removes the stale partial files in folder whose target `ours` accepts
// (by file name); returns how many.
int removeStalePartials(const std::string &folder,
                        const std::function<bool(const std::string &name)> &ours);

} // namespace zarvik::tool
