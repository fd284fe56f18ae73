// --contact-sheet: one frame rendered with every look, tiled into a PNG
// with each tile labelled.
#pragma once

#include <memory>

#include "tools/cli/Options.h"
#include "tools/cli/Session.h"
#include "tools/media/Clip.h"

namespace zarvik::tool {

void contactSheet(Session &session, const Catalog &catalog, const Options &o,
                  std::unique_ptr<ClipReader> reader);

} // namespace zarvik::tool
