// Where the plug-in bundle is found: --bundle, then the bundle built beside
// this program, then the folders of OFX_PLUGIN_PATH, then /usr/OFX/Plugins.
#pragma once

#include <string>

namespace zarvik::tool {

// The bundle folder or binary to load; throws Failure when there is none.
std::string findBundle(const std::string &given);

} // namespace zarvik::tool
