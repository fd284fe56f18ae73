// Placeholder until this pass is built.
#include "engine/Pipeline.h"

namespace zarvik {

Frame process(const Frame& source, const Frame*, const Settings&, double, double, double, const Abort&) { return source; }

Frame process(const Frame& source, const Inputs&, const Settings&, double, double, double, const Abort&) { return source; }

Frame process(Frame&& source, const Inputs&, const Settings&, double, double, double, const Abort&) { return Frame(source); }

} // namespace zarvik
