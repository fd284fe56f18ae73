// --assemble: the chunk videos of the range joined into -o.
#pragma once

#include "tools/cli/Command.h"
#include "tools/cli/Options.h"

namespace zarvik::tool {

void assembleChunks(const Options &o, RunRecord &record);

} // namespace zarvik::tool
