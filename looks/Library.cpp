// Placeholder until this pass is built.
#include "looks/Library.h"

namespace zarvik {

const char* presetName(std::int32_t) { return "Clean"; }

Settings preset(std::int32_t) { return {}; }

} // namespace zarvik
