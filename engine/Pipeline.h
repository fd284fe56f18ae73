#pragma once

#include "engine/Frame.h"
#include "engine/History.h"
#include "engine/Settings.h"

namespace zarvik {

// The engine's entry: one processed frame of the source's size. Throws
// std::invalid_argument on bad inputs and Cancelled on abort.
Frame process(const Frame &source, const Frame *previous, const Settings &s, double time,
              double scaleX, double scaleY, const Abort &abort);
Frame process(const Frame &source, const Inputs &inputs, const Settings &s, double time,
              double scaleX, double scaleY, const Abort &abort);
// May take over the source's pixel storage; the source is moved-from after.
Frame process(Frame &&source, const Inputs &inputs, const Settings &s, double time, double scaleX,
              double scaleY, const Abort &abort);

} // namespace zarvik
