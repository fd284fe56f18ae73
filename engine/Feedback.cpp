// Placeholder until this pass is built.
#include "engine/Feedback.h"

namespace zarvik {

Echoes prepareEchoes(const std::vector<HistoryFrame>&, const std::vector<double>&, const Settings&, double, std::int32_t, std::int32_t, double) { return {}; }

void echoPass(Frame&, const Echoes&, const Settings&, double, const Abort&) {}

} // namespace zarvik
